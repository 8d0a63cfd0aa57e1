/*
 * Decodes the constant's text in the constructor and keeps the bytes in the node's value, so a
 * malformed constant fails when the expression is built and each evaluation just hands out the
 * same value.
 */
#include "engine/expressions/QLVExprNodeBLOBFunction.h"

#include <exception>
#include <memory>
#include <string>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/values/QLVBlobText.h"
#include "platform/os/QLVText.h"

namespace qlv {

TQLVExprNodeBLOBFunction::TQLVExprNodeBLOBFunction(TQLVExpression* parentExpr, TQLVDataOperator op,
                                                   std::string_view blobValue, TQLVBLOBValueFormat blobValueFormat)
    : TQLVExprNode(parentExpr, op, false, false) {
  // Value gets its BLOB type before decoding; when the decoder returns no bytes, SetData is
  // skipped and this cleared value stands.
  Value.Clear(bftBlob);
  TQLVValueBuffer data;
  try {
    const std::u16string text = AnsiToWide(blobValue);
    data = blobValueFormat == bvfHEX ? DecodeHexToBuffer(text) : DecodeMIME64ToBuffer(text);
  } catch (const std::exception&) {
    RaiseQLV(11344, msg::SCannotConvertBLOBValue, {blobValue, static_cast<int32_t>(blobValueFormat)});
  }
  if (!data.Empty()) Value.SetData(std::move(data), bftBlob);
}

TQLVVariant* TQLVExprNodeBLOBFunction::GetDataValue() {
  if (Operator != doTOBLOB) RaiseQLV(11343, msg::SUnknownOperator, {OperatorDisplayName(Operator)});
  return &Value;
}

TQLVExprNodePtr TQLVExprNodeBLOBFunction::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  // The new node is made for doTOBLOB whatever operator this node holds.
  return std::make_unique<TQLVExprNodeBLOBFunction>(parentExpr, doTOBLOB, std::string_view(), bvfMIME64);
}

}  // namespace qlv
