// TQLVExprNodeStringFunction: the concatenation operator || and the string
// functions UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POS, SUBSTRING,
// ASCII, CHR, REPEAT and REPLACE.
//
// Each function works on 8-bit or on UTF-16 text, chosen by the type of its
// main operand (UTF-16 in, UTF-16 out). Positions are 1-based.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expressions/QLVExprNode.h"

namespace qlv {

enum TQLVTrimType : uint8_t { attLeading, attTrailing, attBoth };

class TQLVExprNodeStringFunction : public TQLVExprNode {
 public:
  // TRIM with a trim character takes the character first, the text second.
  TQLVExprNodeStringFunction(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node1,
                             TQLVExprNodePtr node2, TQLVTrimType trimType, bool caseInsensitive, bool partialKey);

  // 30131 for an operator outside the node's set. A null start or count of
  // SUBSTRING and a null count of CHR or REPEAT raise 30016.
  TQLVVariant* GetDataValue() override;
  TQLVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  void Assign(const TQLVExprNode* source) override;
  const char* ClassName() const override { return "TQLVExprNodeStringFunction"; }

  // The declared type and size of ||: the character type of the text
  // operands and the sum of their sizes; with any other operand 1024, and
  // each such operand is put under a cast to that type. Runs once unless
  // forced.
  void DetectConcatResultType(bool bForceDetect);
  TQLVTrimType TrimType() const { return FTrimType; }

 private:
  const TQLVVariant& Operand(int32_t i);
  // Operand `i` as a text value: itself when it is one, else converted to
  // an 8-bit varchar (`wide`: UTF-16) in `scratch`.
  const TQLVVariant& TextOperand(int32_t i, TQLVVariant& scratch, bool wide = false);
  // The child whose type the result takes.
  int32_t MainIndex() const { return Operator == doTRIM && ChildrenCount() > 1 ? 1 : 0; }
  void SetText(TQLVBaseFieldType type, const std::string& text);
  void SetWideText(TQLVBaseFieldType type, const std::u16string& text);

  void Concat();
  void ChangeCase(bool upper);
  void Trim(bool leading, bool trailing);
  void TrimCharacter();
  void Length();
  void Pos();
  void SubString();
  void Ascii();
  void Chr();
  void Repeat();
  void Replace();

  TQLVTrimType FTrimType;
  int32_t FConcatDataSize = 0;
  TQLVAdvancedFieldType FConcatDataType = aftUnknown;
  TQLVVariant FMissing;
  TQLVVariant FText[3];
  // Reused between evaluations so that steady use does not reallocate.
  std::string FAnsi;
  std::u16string FWide, FWide2, FWide3;
};

// A short description of `node` for messages: "nil", or its class name
// followed by the table and field name, the constant's text, or the
// operator and number of children in parentheses.
std::u16string ExprNodeDescription(const TQLVExprNode* node);

}  // namespace qlv
