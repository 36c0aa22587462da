#pragma once
// The card record built from the chip's two field lists: identity, birth data, birthplace,
// residence address split into its parts, validity, issuer, card number and serial.
#include <string>
#include <string_view>

#include "core/CardRecord.h"

// Fills `rec` (expected empty) from the personal-data list (dates ddmmyyyy), the extended-data
// list (dates yyyymmdd) and the card serial. Birth data the chip can't give come from the fiscal
// code; places come from the municipality and state tables, which must be loaded.
// Throws std::runtime_error "'x' is not a valid integer value" when the card number (issuer
// prefix and serial digits) holds a character x that is not a digit; `rec` is then incomplete.
void BuildChipRecord(const TFieldList& personal, const TFieldList& extended, const std::string& serial,
                     TCardRecord& rec);

// The digit that, appended to `digits`, makes a valid Luhn number. Throws std::runtime_error
// "'x' is not a valid integer value" for a character x that is not a decimal digit.
int LuhnCheckDigit(std::string_view digits);
