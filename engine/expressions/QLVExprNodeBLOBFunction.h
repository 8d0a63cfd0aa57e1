// TQLVExprNodeBLOBFunction: TOBLOB, a BLOB constant written as hexadecimal
// or MIME base64 text, decoded once when the node is made.
#pragma once

#include <string_view>

#include "engine/expressions/QLVExprNode.h"

namespace qlv {

enum TQLVBLOBValueFormat : uint8_t { bvfMIME64, bvfHEX };

class TQLVExprNodeBLOBFunction : public TQLVExprNode {
 public:
  // Raises 11344, naming the text and the format number, when the text
  // does not decode. An empty text is a null BLOB.
  TQLVExprNodeBLOBFunction(TQLVExpression* parentExpr, TQLVDataOperator op, std::string_view blobValue,
                           TQLVBLOBValueFormat blobValueFormat);

  // The BLOB; 11343 for another operator than TOBLOB.
  TQLVVariant* GetDataValue() override;
  TQLVAdvancedFieldType GetDataType() override { return aftBlob; }
  int32_t GetDataSize() override { return 0; }
  TQLVExprNodePtr CreateNodeOfSameClass(TQLVExpression* parentExpr) const override;
  const char* ClassName() const override { return "TQLVExprNodeBLOBFunction"; }
};

}  // namespace qlv
