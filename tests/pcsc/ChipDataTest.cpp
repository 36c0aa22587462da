#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "CnsCard.h"
#include "pcsc/ChipData.h"

namespace {

std::vector<std::string> Personal(const std::string& text) {
  std::vector<std::uint8_t> buf(kPersonalDataSize, 0);
  std::memcpy(buf.data(), text.data(), std::min(text.size(), buf.size()));
  TFieldList list;
  ParsePersonalData(buf.data(), buf.size(), list);
  return list.Lines();
}

std::vector<std::string> Extended(const std::string& bytes) {
  std::vector<std::uint8_t> buf(kExtendedDataSize, 0);
  std::memcpy(buf.data(), bytes.data(), std::min(bytes.size(), buf.size()));
  TFieldList list;
  ParseExtendedData(buf.data(), buf.size(), list);
  return list.Lines();
}

using Lines = std::vector<std::string>;

TEST(PersonalDataTest, RealisticFileGivesSixteenFields) {
  TCnsHolder h;
  EXPECT_EQ(Personal(BuildPersonalData(PersonalValues(h))), ExpectedPersonal(h).Lines());
}

TEST(PersonalDataTest, EmptyOrShortHeaderGivesNothing) {
  EXPECT_EQ(Personal(""), Lines{});
  EXPECT_EQ(Personal("00000702AB"), Lines{});  // total below 8
}

TEST(PersonalDataTest, TotalDecidesHowManyFieldsAreRead) {
  struct Case {
    std::string text;
    Lines want;
  } cases[] = {
      // at least one field once the total is 8 or more
      {"00000802AB03XYZ", {"ENTE_EMETTITORE=AB"}},
      // the field that reaches the total is the last one
      {"00000D02AB03XYZ04QQQQ", {"ENTE_EMETTITORE=AB", "DATA_EMISSIONE=XYZ"}},
      // lower-case hexadecimal, a 00 length gives an empty value
      {"0000140a012345678900", {"ENTE_EMETTITORE=0123456789", "DATA_EMISSIONE="}},
  };
  for (const auto& c : cases) EXPECT_EQ(Personal(c.text), c.want) << c.text;
}

TEST(PersonalDataTest, NeverMoreThanSixteenFields) {
  std::vector<std::string> values(20, "V");
  const Lines got = Personal(BuildPersonalData(values));
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.back(), "VALIDITA_ESPATRIO=V");
}

TEST(PersonalDataTest, NonHexLengthRaisesAndKeepsEarlierLines) {
  std::vector<std::uint8_t> buf(kPersonalDataSize, 0);
  const std::string text = "00002002ABzz";
  std::memcpy(buf.data(), text.data(), text.size());
  TFieldList list;
  try {
    ParsePersonalData(buf.data(), buf.size(), list);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'$zz' is not a valid integer value");
  }
  EXPECT_EQ(list.Lines(), Lines{"ENTE_EMETTITORE=AB"});

  const std::string badTotal = "G00020";
  std::memcpy(buf.data(), badTotal.data(), badTotal.size());
  EXPECT_THROW(ParsePersonalData(buf.data(), buf.size(), list), std::runtime_error);
}

TEST(PersonalDataTest, HeaderPromisingMoreThanTheTextCutsTheValue) {
  // the value is cut at the text's end, the next length then is empty text
  std::vector<std::uint8_t> buf(kPersonalDataSize, 0);
  const std::string text = "00009902AB10ABC";
  std::memcpy(buf.data(), text.data(), text.size());
  TFieldList list;
  try {
    ParsePersonalData(buf.data(), buf.size(), list);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'$' is not a valid integer value");
  }
  EXPECT_EQ(list.Lines(), (Lines{"ENTE_EMETTITORE=AB", "DATA_EMISSIONE=ABC"}));
}

TEST(PersonalDataTest, FullBufferWithoutClosingZero) {
  std::string text = "000191FF" + std::string(255, 'A') + "90" + std::string(136, 'B');
  ASSERT_EQ(text.size(), kPersonalDataSize);
  const Lines got = Personal(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "DATA_EMISSIONE=" + std::string(136, 'B'));
}

TEST(ExtendedDataTest, RealisticFileGivesTheKnownFields) {
  TCnsHolder h;
  EXPECT_EQ(Extended(BuildExtendedData(h)), ExpectedExtended(h).Lines());
  h.sex = "F";
  EXPECT_EQ(Extended(BuildExtendedData(h)), ExpectedExtended(h).Lines());
}

TEST(ExtendedDataTest, ZeroFilledOrNotASetGivesNothing) {
  EXPECT_EQ(Extended(""), Lines{});
  EXPECT_EQ(Extended(Tlv(0x30, Tlv(0xA3, Tlv(0x80, "19750315")))), Lines{});
}

TEST(ExtendedDataTest, ValueKinds) {
  struct Case {
    std::string file;
    Lines want;
  } cases[] = {
      {Tlv(0x31, Tlv(0xA3, Tlv(0x81, "\x02"))), {"SESSO=2"}},
      {Tlv(0x31, Tlv(0xA4, Tlv(0x31, Tlv(0x80, "\xC8")))), {"TIPO_INDIRIZZO=200"}},
      // an empty decimal adds no line, an empty raw value does
      {Tlv(0x31, Tlv(0xA2, Tlv(0x31, Tlv(0x81, "") + Tlv(0x80, "")))), {"LINGUAGGIO="}},
      // two items of the same kind give two lines
      {Tlv(0x31, Tlv(0xA4, Tlv(0x31, Tlv(0xA1, Tlv(0xA0, Tlv(0x04, "VIA A") + Tlv(0x04, "VIA B")))))),
       {"INDIRIZZO=VIA A", "INDIRIZZO=VIA B"}},
      // an unlisted tag stores nothing, however deep
      {Tlv(0x31, Tlv(0xA7, Tlv(0x31, Tlv(0xA0, Tlv(0x31, Tlv(0x81, "X"))))) + Tlv(0xAF, Tlv(0xA3, Tlv(0x80, "Y"))) +
                     Tlv(0xA3, Tlv(0x80, "Z"))),
       {"DATA_NASCITA=Z"}},
      // a primitive item at the top of the set stores nothing
      {Tlv(0x31, Tlv(0x81, "X") + Tlv(0xA3, Tlv(0x82, "IT"))), {"NAZIONE_NASCITA=IT"}},
      // long-form lengths
      {Tlv(0x31, Tlv(0xA1, Tlv(0x87, std::string(200, 'R')))), {"COGNOME=" + std::string(200, 'R')}},
  };
  for (const auto& c : cases) EXPECT_EQ(Extended(c.file), c.want);
}

TEST(ExtendedDataTest, ItemRunningPastTheEndIsReadAsItemsOfTheEnclosingState) {
  const auto parse = [](const std::string& bytes) {
    TFieldList list;
    ParseExtendedData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), list);
    return list.Lines();
  };
  // A1 claims more bytes than there are: the A3 inside it is read as a child of the SET.
  EXPECT_EQ(parse(std::string("\x31\x07\xA1\x7F", 4) + Tlv(0xA3, Tlv(0x80, "D"))), Lines{"DATA_NASCITA=D"});
  // The same A1 inside the buffer: A3 under A1 stores nothing.
  EXPECT_EQ(parse(Tlv(0x31, Tlv(0xA1, Tlv(0xA3, Tlv(0x80, "D"))))), Lines{});
  // A SET whose length does not fit 32 signed bits is still walked.
  EXPECT_EQ(parse(std::string("\x31\x84\xFF\xFF\xFF\xFF", 6) + Tlv(0xA3, Tlv(0x80, "D"))), Lines{"DATA_NASCITA=D"});
}

TEST(ExtendedDataTest, LengthFieldsCutByTheEndReadNothingOutside) {
  const std::string cases[] = {
      std::string("\x31\x03\xA3\x82\x01", 5),
      std::string("\x31\x02\xA3", 3),
      std::string("\x31\x10\xA3\x85\xFF\xFF\xFF\xFF\xFF\x80\x01", 11),
      std::string("\x31", 1),
      std::string("\x31\x02\xA3\x80\x80\x00", 6),
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> exact(c.begin(), c.end());  // no slack after the bytes
    TFieldList list;
    ParseExtendedData(exact.data(), exact.size(), list);
    EXPECT_EQ(list.Count(), 0u);
  }
}

}  // namespace
