/*
 * Turns the two data files read from the card into NAME=value lines of a TFieldList. The
 * personal-data parser reads a text of hexadecimal lengths at 1-based positions through Copy and
 * HexValue, and names each field by its order in kPersonalNames. The extended-data parser walks
 * BER items with DecodeItem and keeps a stack of the constructed items still open, each with a
 * state from NextAsnState. StoreAsnField names each primitive item from its tag and the state of
 * the item that holds it. Both parsers clear the list first, so it holds only lines from the
 * current parse.
 */
#include "pcsc/ChipData.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char* const kPersonalNames[16] = {"ENTE_EMETTITORE",
                                        "DATA_EMISSIONE",
                                        "DATA_SCADENZA",
                                        "COGNOME",
                                        "NOME",
                                        "DATA_NASCITA",
                                        "SESSO",
                                        "STATURA",
                                        "CODICE_FISCALE",
                                        "CITTADINANZA",
                                        "COMUNE_NASCITA",
                                        "STATO_ESTERO_NASCITA",
                                        "ESTREMI_ATTO_NASCITA",
                                        "COMUNE_RESIDENZA",
                                        "INDIRIZZO_RESIDENZA",
                                        "VALIDITA_ESPATRIO"};

// The characters as a hexadecimal number; anything else (also no characters) is a conversion
// error worded like the run-time library's.
long HexValue(std::string_view digits) {
  // Digits accumulate most significant first: "1A" gives 1*16+10 = 26, and "00012C" gives 300. The
  // callers pass six or two characters, so the value stays well inside long.
  long v = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else {
      ok = false;
      break;
    }
    v = v * 16 + d;
  }
  if (!ok) throw std::runtime_error("'$" + std::string(digits) + "' is not a valid integer value");
  return v;
}

// Copy of up to `count` characters from 1-based `pos`, cut at the text's end.
std::string_view Copy(std::string_view text, size_t pos, size_t count) {
  // Position 0, or a position past the end, gives an empty view, which HexValue then rejects. A
  // count that runs past the end is cut by substr: pos 5 and count 10 on a 7-character text give
  // characters 5 to 7.
  if (pos < 1 || pos > text.size()) return {};
  return text.substr(pos - 1, count);
}

}  // namespace

void ParsePersonalData(const std::uint8_t* buffer, std::size_t size, TFieldList& list) {
  list.Clear();
  const char* chars = reinterpret_cast<const char*>(buffer);
  std::string_view text(chars, std::find(chars, chars + size, '\0') - chars);
  if (text.empty()) return;
  const long total = HexValue(Copy(text, 1, 6));
  // A total below 8 gives no lines at all. The total is compared with 1-based positions, so field
  // reading starts at position 7, just after the six digits.
  if (total < 8) return;
  size_t pos = 7;
  int field = 0;
  do {
    // Worked case: with total 000010 (16), "05" and five characters move pos from 7 to 14. Since
    // 14 < 16, "00" is then read as an empty value and pos reaches 16, which ends the loop with
    // two lines. A length read at or past the text's end is empty and throws.
    const long len = HexValue(Copy(text, pos, 2));
    pos += 2;
    std::string_view value;
    if (len != 0) {
      value = Copy(text, pos, static_cast<size_t>(len));
      pos += static_cast<size_t>(len);
    }
    list.Add(kPersonalNames[field], value);
    ++field;
  } while (field < 16 && static_cast<long>(pos) < total);
}

namespace {

// One BER item: tag byte, then a definite length (short or long form). Positions are 1-based.
// Constructed items leave `pos` at their content's first byte, primitive ones move it past the
// content. Content that runs past the buffer's end (also a cut length field, or a length above
// the 32-bit signed range) comes back empty, with `pos` after the length field.
struct TAsnItem {
  int tag = 0;
  std::string_view content;
};

TAsnItem DecodeItem(std::string_view buf, size_t& pos) {
  TAsnItem item;
  const size_t n = buf.size();
  // Precondition: 1 <= pos <= buf.size(), which ParseExtendedData's loop ensures. Long-form
  // example: 30 82 01 00 at pos 1 reads two length bytes, giving len 256, and leaves pos 5 at the
  // content.
  item.tag = static_cast<unsigned char>(buf[pos - 1]);
  ++pos;
  if (pos > n) return item;  // no length byte
  const unsigned first = static_cast<unsigned char>(buf[pos - 1]);
  ++pos;
  std::uint64_t len = first;
  bool fits = true;
  if (first >= 0x80) {
    len = 0;
    for (unsigned i = 0; i < (first & 0x7F); ++i) {
      if (pos > n) {  // length field cut by the end
        fits = false;
        break;
      }
      len = len * 256 + static_cast<unsigned char>(buf[pos - 1]);
      ++pos;
      if (len > 0x7FFFFFFF) fits = false;
      if (len > 0xFFFFFFFFull) len = 0xFFFFFFFFull;  // keep it from wrapping
    }
  }
  // The last content byte sits at pos+len-1, so an item that reaches past buf comes back with no
  // content. A zero length at the very end still passes, because pos = n+1 gives the check n > n.
  if (!fits || pos + len - 1 > n) return item;
  item.content = buf.substr(pos - 1, len);
  // Bit 0x20 is BER's constructed flag. A primitive item 80 03 'a' 'b' 'c' read from pos 1 yields
  // content "abc" and pos 6, while a constructed item's children are decoded next, starting from
  // its content.
  if ((item.tag & 0x20) == 0) pos += len;
  return item;
}

int NextAsnState(int tag, int state) {
  struct Step {
    int state, tag, next;
  };
  static const Step steps[] = {
      {0, 0xA0, 1},   {0, 0xA1, 4},   {0, 0xA2, 7},   {0, 0xA3, 9},   {0, 0xA4, 10},  {0, 0xA5, 16},  {0, 0xA6, 22},
      {0, 0xA7, 50},  {0, 0xA8, 51},  {0, 0xA9, 52},  {0, 0xB1, 53},  {1, 0x31, 2},   {2, 0xA0, 3},   {4, 0xA3, 5},
      {4, 0xA5, 6},   {7, 0x31, 8},   {10, 0x31, 11}, {11, 0xA1, 12}, {11, 0xA2, 14}, {12, 0xA0, 13}, {14, 0xA0, 15},
      {16, 0x31, 17}, {17, 0xA2, 18}, {17, 0xA3, 20}, {18, 0xA0, 19}, {20, 0xA0, 21}, {22, 0x31, 23}, {23, 0xA3, 29},
      {23, 0xA4, 30}, {23, 0xA5, 31}, {23, 0xA6, 24}, {23, 0xA8, 26}};
  // An unknown (state, tag) pair gives -1, and no pair starts from -1, so every item below an
  // unknown one stays at -1 and stores nothing.
  for (const Step& s : steps)
    if (s.state == state && s.tag == tag) return s.next;
  return -1;
}

void StoreAsnField(int tag, int state, std::string_view content, TFieldList& list) {
  struct Field {
    int state, tag;
    const char* name;
    bool decimal;
  };
  static const Field fields[] = {{2, 0x81, "CODICE_FISCALE", false},      {3, 0x80, "ENTE_SETTORE", false},
                                 {3, 0x81, "ENTE_NAZIONE", false},        {3, 0x82, "ENTE_CODICE", false},
                                 {3, 0x83, "ENTE_CHECK", false},          {4, 0x82, "COGNOME_ACQUISITO", false},
                                 {4, 0x86, "NOME_PREFERITO", false},      {4, 0x87, "COGNOME", false},
                                 {5, 0x04, "COGNOME_ALTERNATIVO", false}, {6, 0x04, "NOME", false},
                                 {8, 0x80, "LINGUAGGIO", false},          {8, 0x81, "ABILITA_LINGUAGGIO", true},
                                 {9, 0x80, "DATA_NASCITA", false},        {9, 0x81, "SESSO", true},
                                 {9, 0x82, "NAZIONE_NASCITA", false},     {11, 0x80, "TIPO_INDIRIZZO", true},
                                 {12, 0x81, "CAP_INDIRIZZO", false},      {12, 0x82, "NAZIONE_INDIRIZZO", false},
                                 {13, 0x04, "INDIRIZZO", false},          {23, 0x80, "NAZIONE_AMM", false},
                                 {23, 0x81, "CODICE_ENTE_AMM", false},    {23, 0x82, "ENTE_AMM", false},
                                 {24, 0x80, "CODICE_SANITARIO", false},   {26, 0x80, "INIZIO_VALIDITA", false},
                                 {26, 0x81, "FINE_VALIDITA", false}};
  // Only the first match counts. Text fields are stored as raw bytes, even when empty. Decimal
  // fields keep only their first byte, written in decimal (0x02 gives "2"), and an empty one adds
  // no line.
  for (const Field& f : fields) {
    if (f.state != state || f.tag != tag) continue;
    if (!f.decimal) {
      list.Add(f.name, content);
    } else if (!content.empty()) {
      list.Add(f.name, std::to_string(static_cast<unsigned char>(content[0])));
    }
    return;
  }
}

struct TMyAsnField {
  int tag;
  int MyTag;
  std::int64_t Len;  // 1-based position of the last content byte
};

}  // namespace

void ParseExtendedData(const std::uint8_t* buffer, std::size_t size, TFieldList& list) {
  list.Clear();
  const std::string_view buf(reinterpret_cast<const char*>(buffer), size);
  // Fewer than two bytes can't hold a tag and a length. The outer item must be a SET (0x31), and
  // because it is constructed, decoding it leaves pos at its first child.
  if (buf.size() < 2) return;
  size_t pos = 1;
  if (DecodeItem(buf, pos).tag != 0x31) return;
  std::vector<TMyAsnField> stack;
  stack.push_back({0x31, 0, static_cast<std::int64_t>(buf.size())});
  while (pos < buf.size() && !stack.empty()) {
    const int state = stack.back().MyTag;
    const TAsnItem item = DecodeItem(buf, pos);
    if ((item.tag & 0x20) == 0) {
      StoreAsnField(item.tag, state, item.content, list);
    } else {
      // A constructed child's state is derived from its parent's. Its end is its last content
      // byte, counted from pos, which still points at that content's start. A damaged child has no
      // content, so its end is pos-1 and it is dropped at once.
      stack.push_back(
          {item.tag, NextAsnState(item.tag, state), static_cast<std::int64_t>(item.content.size() + pos) - 1});
    }
    const auto p = static_cast<std::int64_t>(pos);
    // Every entry whose end is at or before pos is dropped, not only the top one, so leaving
    // several nested items takes a single step. An empty stack ends the walk.
    std::erase_if(stack, [p](const TMyAsnField& e) { return e.Len <= p; });
  }
}
