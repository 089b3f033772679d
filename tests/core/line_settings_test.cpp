// A line's settings as one value: read from the texts that carry it, written
// back, and an application's partial change laid over it.
#include "core/line_settings.h"

#include <gtest/gtest.h>

using namespace msm;

namespace {

// Each row is parsed, compared with the expected value, then printed again. The printed text is
// canonical, so a lowercase parity letter as in "4800,e,8,1" comes back as "4800,E,8,1".
// 2147483647 is the largest speed that survives the round trip.
TEST(SettingsText, IsReadIntoTheValueAndWrittenBackAsItWas) {
  struct Row {
    const char* text;
    LineSettings line;
    const char* written;  // the text made of the value again
  };
  // Between them the rows cover each of the five parities, each of the three stop-bit counts and
  // every data-bit count from 4 to 8.
  const Row rows[] = {
      {"9600,N,8,1", {9600, 8, Parity::None, StopBits::One}, "9600,N,8,1"},
      {"19200,E,7,2", {19200, 7, Parity::Even, StopBits::Two}, "19200,E,7,2"},
      {"110,O,5,2", {110, 5, Parity::Odd, StopBits::Two}, "110,O,5,2"},
      {"300,M,6,1.5", {300, 6, Parity::Mark, StopBits::OneAndHalf}, "300,M,6,1.5"},
      {"1200,S,4,1", {1200, 4, Parity::Space, StopBits::One}, "1200,S,4,1"},
      {"4800,e,8,1", {4800, 8, Parity::Even, StopBits::One}, "4800,E,8,1"},
      {"12345,n,8,1", {12345, 8, Parity::None, StopBits::One}, "12345,N,8,1"},
      {"2147483647,N,8,1", {2147483647u, 8, Parity::None, StopBits::One}, "2147483647,N,8,1"},
  };
  for (const Row& row : rows) {
    std::string error;
    const auto line = parseSettingsText(row.text, &error);
    // ASSERT rather than EXPECT, because the dereference below needs a value, so the loop stops at
    // the first refused row.
    ASSERT_TRUE(line) << row.text << ": " << error;
    EXPECT_EQ(*line, row.line) << row.text;
    EXPECT_EQ(settingsText(*line), row.written);
  }
}

// Every refusal must carry an error containing the row's fragment. Most fragments name the field
// and quote the offending text, so "9600,N,3,1" must give an error holding data bits "3".
TEST(SettingsText, ATextThatIsNoLineIsRefusedSayingWhichField) {
  struct Row {
    const char* text;
    const char* why;
  };
  // Only exact forms are taken: no leading space, no leading zero ("08"), no fractional speed, and
  // "1.0" is not "1". The rows above accepted 2147483647, while 2147483648 is refused here.
  const Row rows[] = {
      {"", "not understood"},
      {"abc", "\"abc\" not understood"},
      {"9600,N,8", "not understood"},
      {"9600,N,8,1,1", "not understood"},
      {"0,N,8,1", "speed \"0\""},
      {"-9600,N,8,1", "speed"},
      {"9600.5,N,8,1", "speed"},
      {" 9600,N,8,1", "speed"},
      {",N,8,1", "speed \"\""},
      // Beyond a signed 32-bit speed: no speed any field of ours carries.
      {"2147483648,N,8,1", "speed"},
      {"4294967296,N,8,1", "speed"},
      {"99999999999,N,8,1", "speed"},
      {"9600,None,8,1", "parity \"None\""},
      {"9600,X,8,1", "parity \"X\""},
      {"9600,,8,1", "parity \"\""},
      {"9600,N,3,1", "data bits \"3\""},
      {"9600,N,9,1", "data bits \"9\""},
      {"9600,N,08,1", "data bits \"08\""},
      {"9600,N,8,3", "stop bits \"3\""},
      {"9600,N,8,0", "stop bits \"0\""},
      {"9600,N,8,1.0", "stop bits \"1.0\""},
      {"9600,N,8,", "stop bits \"\""},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_FALSE(parseSettingsText(row.text, &error)) << row.text;
    EXPECT_NE(error.find(row.why), std::string::npos) << row.text << ": " << error;
  }
}

// Parity is read from its letter or its full name in any case, as "space" shows. The loops check
// that every Parity and StopBits value, printed and read back, gives the same value.
TEST(PanelTexts, EachBoxIsReadAsTheListsAndTheApplicationsWordsShowIt) {
  EXPECT_EQ(parityOfText("E"), Parity::Even);
  EXPECT_EQ(parityOfText("Even"), Parity::Even);
  EXPECT_EQ(parityOfText("space"), Parity::Space);
  EXPECT_EQ(parityOfText("Mark"), Parity::Mark);
  EXPECT_EQ(parityOfText(""), std::nullopt);
  EXPECT_EQ(parityOfText("X"), std::nullopt);
  for (Parity p : {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space}) {
    EXPECT_EQ(parityOfText(std::string(1, parityLetter(p))), p);
    EXPECT_EQ(parityOfText(parityName(p)), p);
  }
  // A speed of 0, or one with a space inside, is no speed.
  EXPECT_EQ(baudOfText("115200"), 115200u);
  EXPECT_EQ(baudOfText("0"), std::nullopt);
  EXPECT_EQ(baudOfText("1 2"), std::nullopt);
  EXPECT_EQ(dataBitsOfText("4"), 4);
  EXPECT_EQ(dataBitsOfText("9"), std::nullopt);
  for (StopBits s : {StopBits::One, StopBits::OneAndHalf, StopBits::Two})
    EXPECT_EQ(stopBitsOfText(stopBitsText(s)), s);
  EXPECT_EQ(stopBitsOfText(""), std::nullopt);
}

// A default LineChange sets nothing. A baud of 0 counts as a hang-up rather than a line setting
// and leaves the line's speed alone. Any real field, flow control included, makes setsLine true,
// and appliedTo replaces only the fields that were given.
TEST(LineChange, SetsOnlyItsFieldsAndAHangUpKeepsTheSpeed) {
  const LineSettings line{19200, 7, Parity::Even, StopBits::Two, FlowControl::Hardware};
  LineChange change;
  EXPECT_FALSE(change.setsLine());
  EXPECT_EQ(change.appliedTo(line), line);

  change.baud = 0;
  EXPECT_TRUE(change.hangsUp());
  EXPECT_FALSE(change.setsLine());
  EXPECT_EQ(change.appliedTo(line), line);

  change.baud = 57600;
  change.stopBits = StopBits::One;
  EXPECT_FALSE(change.hangsUp());
  EXPECT_TRUE(change.setsLine());
  // Only speed and stop bits change; the 7 data bits, even parity and hardware flow are kept from
  // `line`.
  EXPECT_EQ(change.appliedTo(line), (LineSettings{57600, 7, Parity::Even, StopBits::One, FlowControl::Hardware}));

  LineChange flowOnly;
  flowOnly.flow = FlowControl::None;
  EXPECT_TRUE(flowOnly.setsLine());
  EXPECT_EQ(flowOnly.appliedTo(line).flow, FlowControl::None);
}

// differingFields gives a mask of LineField bits. fieldsWords describes the fields in that mask
// with the values of whichever settings it is handed, so one mask reads differently for a and b,
// and "bit" stays singular for one stop bit.
TEST(LineFields, DifferencesAreToldInWords) {
  const LineSettings a{9600, 8, Parity::None, StopBits::One};
  LineSettings b = a;
  EXPECT_EQ(differingFields(a, b), 0u);
  b.stopBits = StopBits::OneAndHalf;
  b.parity = Parity::Even;
  const unsigned fields = differingFields(a, b);
  EXPECT_EQ(fields, bit(LineField::Parity) | bit(LineField::StopBits));
  EXPECT_EQ(fieldsWords(b, fields), "parity Even, 1.5 stop bits");
  EXPECT_EQ(fieldsWords(a, fields), "parity None, 1 stop bit");
  b = {19200, 7, Parity::None, StopBits::Two, FlowControl::Hardware};
  EXPECT_EQ(fieldsWords(b, differingFields(a, b)), "19200 baud, 7 data bits, 2 stop bits, RTS/CTS flow control");
}

}  // namespace
