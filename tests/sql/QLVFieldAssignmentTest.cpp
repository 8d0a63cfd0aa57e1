// Engine values stored into the fields of a record being inserted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DataChangeFixture.h"
#include "engine/sql/QLVFieldAssignment.h"
#include "platform/dataset/QLVField.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

// Stores variants of several types into the fields of a record being inserted and checks what the
// fields then hold. SetUp creates the table through one component, then opens it through a second
// and starts the insert, so a test can assign at once. A test ends that insert itself, by Post or
// Cancel.
class FieldAssignmentTest : public test::TDataChangeTest {
 protected:
  void SetUp() override {
    TDataChangeTest::SetUp();
    auto table = Component(u"v");
    table->FieldDefs().Add("d", ftDate);
    table->FieldDefs().Add("dt", ftDateTime);
    table->FieldDefs().Add("raw", ftBytes, 4);
    table->FieldDefs().Add("big", ftLargeint);
    table->FieldDefs().Add("note", ftMemo);
    table->FieldDefs().Add("n", ftInteger);
    table->CreateTable();
    FTable = Component(u"v");
    FTable->Open();
    FTable->Insert();
  }
  TField& Field(const char* name) { return FTable->FieldByName(name); }

  std::unique_ptr<TQLVTable> FTable;
};

TEST_F(FieldAssignmentTest, EachKindOfFieldTakesItsValue) {
  TQLVVariant dateTime;
  dateTime.SetAsTDateTime(45000.75);  // a date and six in the evening
  AssignVariantToField(&dateTime, Field("d"));
  AssignVariantToField(&dateTime, Field("dt"));
  TQLVVariant shortBytes;
  const uint8_t two[] = {0xAB, 0xCD};
  shortBytes.SetData(two, 2, bftBytes, true);
  AssignVariantToField(&shortBytes, Field("raw"));
  TQLVVariant big;
  // Bit 40 lies beyond 32 bits, so a store that went through a 32-bit integer would lose the
  // value.
  big.SetAsInt64(int64_t{1} << 40);
  AssignVariantToField(&big, Field("big"));
  TQLVVariant text;
  text.SetAsString("memo");
  AssignVariantToField(&text, Field("note"));
  TQLVVariant number;
  // Text meets an integer field here, so the assignment has to convert it.
  number.SetAsString("17");
  AssignVariantToField(&number, Field("n"));
  FTable->Post();

  // The date field drops the time of day, 45000.75 becoming 45000.0, while the date-time field
  // keeps the fraction.
  EXPECT_DOUBLE_EQ(Field("d").AsDateTime(), 45000.0);
  EXPECT_DOUBLE_EQ(Field("dt").AsDateTime(), 45000.75);
  // Fixed bytes take the field's size: the short value is padded.
  EXPECT_EQ(Field("raw").AsBytes(), (std::vector<uint8_t>{0xAB, 0xCD, 0, 0}));
  EXPECT_EQ(Field("big").AsLargeInt(), int64_t{1} << 40);
  EXPECT_EQ(Field("note").AsString(), "memo");
  EXPECT_EQ(Field("n").AsInteger(), 17);
}

TEST_F(FieldAssignmentTest, NullClearsAndNoValueRaises) {
  TQLVVariant number;
  number.SetAsInteger(5);
  // Storing 5 first makes IsNull below prove that the null cleared a value.
  AssignVariantToField(&number, Field("n"));
  TQLVVariant null;
  AssignVariantToField(&null, Field("n"));
  EXPECT_TRUE(Field("n").IsNull());
  // A null pointer differs from a null variant: it raises 30359 instead of clearing the field.
  test::ExpectCode(30359, [&] { AssignVariantToField(nullptr, Field("n")); });
  FTable->Cancel();
}

}  // namespace
}  // namespace qlv
