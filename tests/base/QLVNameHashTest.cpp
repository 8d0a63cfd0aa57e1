#include "engine/base/QLVNameHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/QLVRuntimeErrors.h"

namespace qlv {
namespace {

TEST(NameHashTest, NameHashes) {
  // Expected values from a plain bitwise CRC in Python over the UTF-16LE bytes.
  struct Case {
    std::u16string name;
    bool upper;
    uint32_t crc;
  } cases[] = {
      {u"", true, 0},
      {u"ID", false, 0x72099DB6},
      {u"id", true, 0x72099DB6},
      {u"iD", true, 0x72099DB6},
      {u"Select", true, 0x45A767E6},
      {u"\u00E4\u00F6\u00FC", true, 0xA4CB30F4},  // äöü -> ÄÖÜ
      {u"\u00FF", false, 0x9324FD72},
      {u"stra\u00DFe", true, WideNameCRC(u"STRA\u00DFE", false)},  // ß has no one-unit upper case
      // 200 bytes: longer than the run the hash is taken in.
      {u"customer_order_line_Customer_Order_Line_CUSTOMER_ORDER_LINE_customer_order_line_CUSTOMER_ORDER_LINE_", true,
       0xDB826F8C},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideNameCRC(c.name, c.upper), c.crc) << std::string(c.name.begin(), c.name.end());
  }
  EXPECT_NE(WideNameCRC(u"id", false), WideNameCRC(u"ID", false));
  EXPECT_EQ(AnsiNameCRC("", true), 0u);
  EXPECT_EQ(AnsiNameCRC("id", true), 0x500A71C5u);
  EXPECT_EQ(AnsiNameCRC("\xE4", true), 0x9C0906A9u);  // ä -> Ä in Windows-1252
  const std::string longName =
      "customer_order_line_customer_order_line_CUSTOMER_ORDER_LINE_CUSTOMER_ORDER_LINE_"
      "customer_order_line_customer_order_line_CUSTOMER_ORDER_LINE_CUSTOMER_ORDER_LINE_"
      "customer_order_line_CUSTOMER_ORDER_LINE_";
  EXPECT_EQ(AnsiNameCRC(longName, true), 0xE1A14D75u);
}

}  // namespace
}  // namespace qlv
