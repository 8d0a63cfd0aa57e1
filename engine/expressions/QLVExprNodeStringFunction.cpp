/*
 * Evaluates the text functions of an expression, such as concatenation, trimming, search and
 * replacement. GetDataValue picks one method by operator; that method fetches its operands through
 * Operand or TextOperand, works in 8-bit or UTF-16 text and leaves the result in Value. Text views
 * point into a child's value or into the node's scratch members, so they hold only until that
 * child or scratch is used again. Type and size are declared separately, and for a concatenation
 * that step may wrap children in casts.
 */
#include "engine/expressions/QLVExprNodeStringFunction.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/expressions/QLVExprNodeCast.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/values/QLVValueConvert.h"
#include "engine/values/QLVVariantArithmetic.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Declared size of results whose width the node cannot know.
constexpr int32_t kUnknownTextSize = 1024;

// The characters of an 8-bit text value up to its terminator, never beyond
// its data; empty for null.
std::string_view AnsiText(const TQLVVariant& v) {
  if (v.IsNull()) return {};
  const auto d = v.Data();
  const char* p = reinterpret_cast<const char*>(d.data());
  // strnlen stops at the end of the data when there is no terminator. The view shares the value's
  // memory and goes stale when the value changes.
  return {p, strnlen(p, d.size())};
}

// The same for UTF-16 values, copied into `out` (value data need not be
// aligned for char16_t).
const std::u16string& WideText(const TQLVVariant& v, std::u16string& out) {
  out.clear();
  if (v.IsNull()) return out;
  if (!v.IsWideStringDataType()) {
    out = v.AsWideString();
    return out;
  }
  const auto d = v.Data();
  // n counts bytes in steps of two, and a pair of zero bytes ends the text. An odd last byte is
  // left out: 7 bytes without a terminator give n = 6, three characters.
  size_t n = 0;
  while (n + 1 < d.size() && (d[n] != 0 || d[n + 1] != 0)) n += 2;
  out.resize(n / 2);
  if (n > 0) std::memcpy(out.data(), d.data(), n);
  return out;
}

// Tabs, line breaks and the other control codes count as blank along with the space.
bool IsBlank(char16_t c) { return c <= 32; }

// The cast through the unsigned type makes 8-bit codes above 127 read as 128 to 255, which are not
// blank.
template <class S>
S TrimBlank(S s, bool leading, bool trailing) {
  // b and e bound the part that is kept. The trailing loop stops at b, so a text of blanks alone
  // ends up empty.
  size_t b = 0, e = s.size();
  if (leading)
    while (b < e && IsBlank(static_cast<char16_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[b]))))
      ++b;
  if (trailing)
    while (e > b && IsBlank(static_cast<char16_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[e - 1]))))
      --e;
  return s.substr(b, e - b);
}

// Each loop is skipped only for the opposite side, so attBoth runs both: trimming x from xxaxbx
// gives axb.
template <class S>
S TrimChar(S s, typename S::value_type c, TQLVTrimType type) {
  size_t b = 0, e = s.size();
  if (type != attTrailing)
    while (b < e && s[b] == c) ++b;
  if (type != attLeading)
    while (e > b && s[e - 1] == c) --e;
  return s.substr(b, e - b);
}

// s from 1-based `start` with `count` characters (count < 0: the rest).
template <class S>
S Part(S s, int64_t start, int64_t count) {
  // A start below 1 moves to 1 without shortening the count: start 0 with count 3 takes abc from
  // abcdef. Start 5 with count 10 is cut to the 2 characters left, ef.
  if (start < 1) start = 1;
  const int64_t len = static_cast<int64_t>(s.size());
  if (start > len) return S();
  int64_t n = len - start + 1;
  if (count >= 0 && count < n) n = count;
  return s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(n));
}

template <class S, class V>
void ReplaceAll(S& out, V s, V from, V to) {
  // The output is emptied first, so it must not share memory with any of the inputs.
  out.clear();
  // An empty search text would match at every position without moving on, and the loop would never
  // end.
  if (from.empty()) {
    out.assign(s);
    return;
  }
  size_t pos = 0;
  for (;;) {
    const size_t hit = s.find(from, pos);
    if (hit == V::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the match and never looks at inserted text, so replacing aa by a
    // in aaaa gives aa.
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
}

// Text addition that widens: the sum is UTF-16 once either operand is.
void AddText(TQLVVariant& self, const TQLVVariant& value) {
  // Widening happens before the addition, and a CLOB becomes a wide CLOB rather than a varchar.
  if (value.IsWideStringDataType() && self.IsStringDataType() && !self.IsWideStringDataType())
    self.Cast(self.DataType() == bftClob ? bftWideClob : bftWideVarchar);
  Add(self, value);
}

// A text the value cannot hold raises the memory manager's error.
void CheckTextBytes(int64_t bytes) {
  // The 2 bytes held back leave room for a UTF-16 terminator within a 32-bit size.
  if (bytes > INT32_MAX - 2) RaiseQLV(30015, msg::SGetMemError, {msg::SRangeCheckError});
}

}  // namespace

TQLVExprNodeStringFunction::TQLVExprNodeStringFunction(TQLVExpression* parentExpr, TQLVDataOperator op,
                                                       TQLVExprNodePtr node1, TQLVExprNodePtr node2,
                                                       TQLVTrimType trimType, bool caseInsensitive, bool partialKey)
    : TQLVExprNode(parentExpr, op, std::move(node1), std::move(node2), caseInsensitive, partialKey),
      FTrimType(trimType) {}

const TQLVVariant& TQLVExprNodeStringFunction::Operand(int32_t i) {
  // An absent operand is answered by FMissing, so callers need not check the number of children.
  if (i >= ChildrenCount()) return FMissing;
  const TQLVVariant* v = Child(i)->GetDataValue();
  return v != nullptr ? *v : FMissing;
}

// A text operand comes back as it is, even an 8-bit one when wide is asked for; only other types
// are converted into scratch. Two operands in use at once therefore need two scratch values.
const TQLVVariant& TQLVExprNodeStringFunction::TextOperand(int32_t i, TQLVVariant& scratch, bool wide) {
  const TQLVVariant& v = Operand(i);
  if (v.IsStringDataType()) return v;
  scratch.SetMaxStrLen(0);
  scratch.Assign(&v, false);
  scratch.Cast(wide ? bftWideVarchar : bftVarchar);
  return scratch;
}

void TQLVExprNodeStringFunction::SetText(TQLVBaseFieldType type, const std::string& text) {
  // Value is cleared only when its type changes or its data is linked, so rows of one type go on
  // using the same value.
  if (Value.DataType() != type || Value.IsDataLinked()) Value.Clear(type);
  Value.SetMaxStrLen(0);
  Value.SetAsString(text);
}

void TQLVExprNodeStringFunction::SetWideText(TQLVBaseFieldType type, const std::u16string& text) {
  if (Value.DataType() != type || Value.IsDataLinked()) Value.Clear(type);
  Value.SetMaxStrLen(0);
  Value.SetAsWideString(text);
}

TQLVVariant* TQLVExprNodeStringFunction::GetDataValue() {
  switch (Operator) {
    case doCONCAT: Concat(); break;
    case doUPPER: ChangeCase(true); break;
    case doLOWER: ChangeCase(false); break;
    case doTRIM:
      // With two children TRIM takes the trim text from child 0 and the text itself from child 1.
      if (ChildrenCount() > 1)
        TrimCharacter();
      else
        Trim(true, true);
      break;
    case doLTRIM: Trim(true, false); break;
    case doRTRIM: Trim(false, true); break;
    case doLENGTH: Length(); break;
    case doPOS: Pos(); break;
    case doSUBString: SubString(); break;
    case doASCII: Ascii(); break;
    case doCHR: Chr(); break;
    case doREPEAT: Repeat(); break;
    case doREPLACE: Replace(); break;
    default: RaiseQLV(30131, msg::SUnknownOperator, {OperatorDisplayName(Operator)});
  }
  return &Value;
}

void TQLVExprNodeStringFunction::Concat() {
  // The first operand as text, then the typed value's addition of texts
  // (a null counting as empty, UTF-16 once any operand is).
  const TQLVVariant& first = TextOperand(0, FText[0]);
  Value.SetMaxStrLen(0);
  Value.Assign(&first, false);
  Value.SetMaxStrLen(0);
  // Operands are added from left to right, so the sum turns to UTF-16 at the first wide operand
  // and stays so.
  for (int32_t i = 1; i < ChildrenCount(); ++i) AddText(Value, Operand(i));
}

void TQLVExprNodeStringFunction::ChangeCase(bool upper) {
  const TQLVVariant& s = TextOperand(0, FText[0]);
  if (s.IsNull()) {
    // The null result still carries the operand's text type.
    Value.Clear(s.DataType());
    return;
  }
  if (s.IsWideStringDataType()) {
    const std::u16string& w = WideText(s, FWide);
    SetWideText(s.DataType(), upper ? UpperCaseWideString(w) : LowerCaseWideString(w));
  } else {
    const std::string_view a = AnsiText(s);
    SetText(s.DataType(), upper ? AnsiUpperCase(a) : AnsiLowerCase(a));
  }
}

void TQLVExprNodeStringFunction::Trim(bool leading, bool trailing) {
  const TQLVVariant& s = TextOperand(0, FText[0]);
  if (s.IsNull()) {
    Value.Clear(s.DataType());
    return;
  }
  if (s.IsWideStringDataType()) {
    // TrimBlank returns a view, so the string built from it is a separate copy before Value is
    // touched.
    SetWideText(s.DataType(), std::u16string(TrimBlank(std::u16string_view(WideText(s, FWide)), leading, trailing)));
  } else {
    SetText(s.DataType(), std::string(TrimBlank(AnsiText(s), leading, trailing)));
  }
}

// An empty trim text, like a null one, gives null: there is no character
// to trim.
void TQLVExprNodeStringFunction::TrimCharacter() {
  const TQLVVariant& c = Operand(0);
  const TQLVVariant& s = TextOperand(1, FText[1]);
  if (s.IsNull() || c.IsNull()) {
    Value.Clear(s.DataType());
    return;
  }
  if (s.IsWideStringDataType()) {
    // The trim text goes to FWide2 because FWide holds the text to be trimmed in the same
    // statement below.
    const std::u16string& chars = WideText(c, FWide2);
    if (chars.empty()) {
      Value.Clear(s.DataType());
      return;
    }
    SetWideText(s.DataType(), std::u16string(TrimChar(std::u16string_view(WideText(s, FWide)), chars[0], FTrimType)));
  } else {
    const std::string chars = c.AsString();
    if (chars.empty()) {
      Value.Clear(s.DataType());
      return;
    }
    // Only the first character of the trim text counts: with xy, only x is trimmed.
    SetText(s.DataType(), std::string(TrimChar(AnsiText(s), chars[0], FTrimType)));
  }
}

void TQLVExprNodeStringFunction::Length() {
  const TQLVVariant& s = TextOperand(0, FText[0]);
  int32_t n = 0;
  // The result counts bytes for 8-bit text and 16-bit units for UTF-16, where a surrogate pair
  // counts as 2. A null text has length 0.
  if (!s.IsNull()) n = static_cast<int32_t>(s.IsWideStringDataType() ? WideText(s, FWide).size() : AnsiText(s).size());
  if (Value.DataType() != bftSignedInt32 || Value.IsDataLinked()) Value.Clear(bftSignedInt32);
  Value.SetAsInteger(n);
}

void TQLVExprNodeStringFunction::Pos() {
  const TQLVVariant& sub = Operand(0);
  const TQLVVariant& s = Operand(1);
  int32_t pos = 0;
  if (!sub.IsNull() && !s.IsNull()) {
    // npos has the same value for both view types, so one variable serves both branches.
    size_t hit = std::string_view::npos;
    if (sub.IsStringDataType() && s.IsStringDataType() && !sub.IsWideStringDataType() && !s.IsWideStringDataType()) {
      const std::string_view a = AnsiText(sub);
      if (!a.empty()) hit = AnsiText(s).find(a);
    } else {
      // Both operands are made wide here, each with its own scratch value and buffer since both
      // are needed at once. TextOperand evaluates the children again, and the earlier references
      // are not used after that.
      const std::u16string& w = WideText(TextOperand(0, FText[0], true), FWide);
      if (!w.empty()) hit = WideText(TextOperand(1, FText[1], true), FWide2).find(w);
    }
    // The position counts from 1: b in abc is found at index 1 and gives 2. No match, a null or an
    // empty search text gives 0.
    if (hit != std::string_view::npos) pos = static_cast<int32_t>(hit) + 1;
  }
  if (Value.DataType() != bftSignedInt32 || Value.IsDataLinked()) Value.Clear(bftSignedInt32);
  Value.SetAsInteger(pos);
}

void TQLVExprNodeStringFunction::SubString() {
  const int64_t start = Operand(1).AsInteger();
  // Part reads a negative count as the rest of the text, so only an omitted count may stay at -1.
  // From hello, start 2 gives ello, start 2 with count 3 gives ell, and a given count of -1
  // becomes 0 and gives an empty text.
  const int64_t count = ChildrenCount() > 2 ? Operand(2).AsInteger() : -1;
  const TQLVVariant& s = TextOperand(0, FText[0]);
  if (s.IsNull()) {
    Value.Clear(s.DataType());
    return;
  }
  // A negative count takes nothing.
  const int64_t n = ChildrenCount() > 2 && count < 0 ? 0 : count;
  if (s.IsWideStringDataType())
    SetWideText(s.DataType(), std::u16string(Part(std::u16string_view(WideText(s, FWide)), start, n)));
  else
    SetText(s.DataType(), std::string(Part(AnsiText(s), start, n)));
}

void TQLVExprNodeStringFunction::Ascii() {
  const TQLVVariant& s = Operand(0);
  if (Value.DataType() != bftSignedInt32 || Value.IsDataLinked()) Value.Clear(bftSignedInt32);
  if (s.IsNull()) {
    Value.SetNull();
    return;
  }
  const std::string a = s.IsStringDataType() && !s.IsWideStringDataType() ? std::string(AnsiText(s)) : s.AsString();
  // An empty text has no first character, so it gives null rather than 0.
  if (a.empty()) {
    Value.SetNull();
    return;
  }
  // The first byte is widened, so the result is a UTF-16 code: A gives 65, while a byte above 127
  // may give a number other than its own.
  const std::u16string w = AnsiToWide(a.substr(0, 1));
  if (w.empty()) {
    Value.SetNull();
    return;
  }
  Value.SetAsInteger(w[0]);
}

void TQLVExprNodeStringFunction::Chr() {
  const int32_t n = Operand(0).AsInteger();
  char c = '?';
  // Only the low 8 bits count, so 321 gives the same character as 65. The question mark is set
  // again because a failed conversion may have written to c.
  if (!WideCharToAnsi(static_cast<char16_t>(n & 255), c)) c = '?';
  SetText(bftVarchar, std::string(1, c));
}

// Built straight into a value buffer of engine memory, so a result too
// large for it fails with the memory manager's error and nothing else holds
// a second copy.
void TQLVExprNodeStringFunction::Repeat() {
  const int32_t n = Operand(1).AsInteger();
  const TQLVVariant& s = TextOperand(0, FText[0]);
  const TQLVBaseFieldType t = s.DataType();
  if (n <= 0 || s.IsNull()) {
    Value.Clear(t);
    return;
  }
  const bool wide = s.IsWideStringDataType();
  std::string_view unit;
  if (wide) {
    const std::u16string& w = WideText(s, FWide);
    // The text is viewed as bytes, two per character, so one copying loop serves both widths.
    // FWide must not change while this view is in use.
    unit = {reinterpret_cast<const char*>(w.data()), w.size() * 2};
  } else {
    unit = AnsiText(s);
  }
  if (unit.empty()) {
    Value.Clear(t);
    return;
  }
  // The product is formed in 64 bits and checked before it is narrowed: 70000 bytes repeated 70000
  // times are 4900000000, beyond any 32-bit size.
  const int64_t bytes = static_cast<int64_t>(unit.size()) * n;
  CheckTextBytes(bytes);
  // BLOB types go through the ordinary setters instead of a prepared buffer. The wide case gathers
  // in FWide2, since unit still points into FWide.
  if (IsBLOBBaseFieldType(t)) {
    if (wide) {
      FWide2.clear();
      for (int32_t i = 0; i < n; ++i) FWide2.append(reinterpret_cast<const char16_t*>(unit.data()), unit.size() / 2);
      SetWideText(t, FWide2);
    } else {
      FAnsi.clear();
      for (int32_t i = 0; i < n; ++i) FAnsi += unit;
      SetText(t, FAnsi);
    }
    return;
  }
  const int32_t terminator = wide ? 2 : 1;
  TQLVValueBuffer buffer;
  uint8_t* p = buffer.Allocate(static_cast<int32_t>(bytes) + terminator);
  // Each copy lands at its own offset: ab repeated 3 times is written at 0, 2 and 4, with the
  // terminator at 6 in a 7-byte buffer.
  for (int32_t i = 0; i < n; ++i) std::memcpy(p + static_cast<size_t>(i) * unit.size(), unit.data(), unit.size());
  std::memset(p + bytes, 0, static_cast<size_t>(terminator));
  // The type is set before the finished buffer is moved in, as clearing afterwards would lose the
  // new text.
  Value.Clear(t);
  Value.InternalSetBuffer(std::move(buffer));
}

void TQLVExprNodeStringFunction::Replace() {
  const TQLVVariant& s = TextOperand(0, FText[0]);
  const TQLVBaseFieldType t = s.DataType();
  if (s.IsWideStringDataType()) {
    // Three separate buffers are needed because all three texts are read during the replacement.
    const std::u16string& text = WideText(s, FWide);
    const std::u16string& from = WideText(Operand(1), FWide2);
    const std::u16string& to = WideText(Operand(2), FWide3);
    std::u16string out;
    ReplaceAll(out, std::u16string_view(text), std::u16string_view(from), std::u16string_view(to));
    SetWideText(t, out);
  } else {
    const std::string text(AnsiText(s));
    // A null search text becomes empty, so nothing is replaced; a null replacement becomes empty,
    // so matches are deleted. The wide branch gets the same from WideText.
    const std::string from = Operand(1).IsNull() ? std::string() : Operand(1).AsString();
    const std::string to = Operand(2).IsNull() ? std::string() : Operand(2).AsString();
    ReplaceAll(FAnsi, std::string_view(text), std::string_view(from), std::string_view(to));
    SetText(t, FAnsi);
  }
}

void TQLVExprNodeStringFunction::DetectConcatResultType(bool bForceDetect) {
  // The result is kept after the first call; aftUnknown means it is not known yet, so the work is
  // done again.
  if (!bForceDetect && (FConcatDataType != aftUnknown || Children.empty())) return;
  FConcatDataSize = 0;
  FConcatDataType = aftUnknown;
  std::vector<int32_t> others;
  for (int32_t i = 0; i < ChildrenCount(); ++i) {
    // A number meets a text in a text type, yet its own width is unknown:
    // only an operand that is a text itself adds its size.
    const TQLVAdvancedFieldType t = Child(i)->GetDataType();
    if (IsStringAdvancedFieldType(t)) {
      // The type is folded over the text operands one by one, while their sizes add up: 10 and 20
      // give 30.
      FConcatDataType = FConcatDataType == aftUnknown ? t : GetCommonAdvancedFieldType(t, FConcatDataType);
      FConcatDataSize += Child(i)->GetDataSize();
    } else {
      others.push_back(i);
    }
  }
  // With text operands alone, the summed size stands and no cast is needed.
  if (others.empty()) return;
  FConcatDataSize = kUnknownTextSize;
  // Without any text operand there is no type to cast to, so the children stay as they are.
  if (FConcatDataType == aftUnknown) return;
  for (const int32_t i : others) {
    // The casts wait until the loop above has seen every operand, since only then is the common
    // type final. The old child is taken out of its slot first, and the cast put there becomes its
    // owner.
    TQLVExprNodePtr old = ReplaceChild(i, nullptr);
    ReplaceChild(i, std::make_unique<TQLVExprNodeCast>(LParentExpr, std::move(old), FConcatDataType, nullptr));
  }
}

TQLVAdvancedFieldType TQLVExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    // Asking for the type of a concatenation can change the tree, because the detection may put
    // casts above its children.
    case doCONCAT: DetectConcatResultType(false); return FConcatDataType;
    case doLENGTH:
    case doPOS:
    case doASCII: return aftInteger;
    case doCHR: return aftWideChar;
    default: return MainIndex() < ChildrenCount() ? Child(MainIndex())->GetDataType() : aftUnknown;
  }
}

int32_t TQLVExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case doCONCAT: DetectConcatResultType(false); return FConcatDataSize;
    case doLENGTH:
    case doPOS:
    case doASCII: return 0;
    case doCHR: return 1;
    case doREPEAT:
    // The true width depends on values known only at evaluation, so this is a declared size and
    // not a limit on the result.
    case doREPLACE: return kUnknownTextSize;
    default: return MainIndex() < ChildrenCount() ? Child(MainIndex())->GetDataSize() : 0;
  }
}

TQLVExprNodePtr TQLVExprNodeStringFunction::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  // The operator, children and options are placeholders; Assign then copies the trim type and the
  // detected concatenation type.
  return std::make_unique<TQLVExprNodeStringFunction>(parentExpr, doUNDEFINED, nullptr, nullptr, attBoth, false, false);
}

void TQLVExprNodeStringFunction::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  // The cast is unchecked, so the source must be of this class. Scratch texts are not copied, as
  // each evaluation fills them before reading.
  const auto* s = static_cast<const TQLVExprNodeStringFunction*>(source);
  FTrimType = s->FTrimType;
  FConcatDataSize = s->FConcatDataSize;
  FConcatDataType = s->FConcatDataType;
}

// Builds a short text for one node: the class name, then in brackets the column, the constant's
// value, or the operator and its number of children, such as TQLVExprNodeField(T.A). Children are
// not visited, so the text does not grow with the tree.
std::u16string ExprNodeDescription(const TQLVExprNode* node) {
  if (node == nullptr) return u"nil";
  std::u16string out = AnsiToWide(node->ClassName()) + u"(";
  if (const auto* field = dynamic_cast<const TQLVExprNodeField*>(node)) {
    out += field->TableName() + u"." + field->FieldName();
  } else if (const auto* constant = dynamic_cast<const TQLVExprNodeConst*>(node)) {
    // GetDataValue is not const, hence the const_cast to read the constant.
    out += AnsiToWide(const_cast<TQLVExprNodeConst*>(constant)->GetDataValue()->AsString());
  } else {
    out += AnsiToWide(OperatorDisplayName(node->DataOperator()));
    out += u",";
    out += AnsiToWide(std::to_string(node->ChildrenCount()));
  }
  return out + u")";
}

}  // namespace qlv
