/*
 * Evaluates arithmetic, bitwise and mathematical operators over the child nodes. GetDataValue
 * picks the case by Operator; the usual path loads the first operand into Value and lets a routine
 * of the variant arithmetic change it there, with further operands passed alongside. Additions,
 * subtractions and multiplications of two operands take a shorter path through BinaryValue. CUMSUM
 * and CUMPROD differ from the rest: their Value carries over from one call to the next, so every
 * evaluation advances the total and there should be one per record.
 */
#include "engine/expressions/QLVExprNodeArithmetic.h"

#include <string>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/values/QLVVariantArithmetic.h"

namespace qlv {

namespace {

// Size of the text ROUND and TRUNCATE give with decimals.
constexpr int32_t kDecimalTextSize = 324;

bool IsFloatAdvanced(TQLVAdvancedFieldType t) {
  return t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency;
}

bool IsIntegerAdvanced(TQLVAdvancedFieldType t) { return IsIntegerBaseFieldType(AdvancedToBaseFieldType(t)); }

// A present fixed-size value (a number, date, time or logical) is copied
// into `dst`'s own buffer, which it keeps from row to row: linking and then
// computing would give the buffer up and take it again on every row. The
// text width comes along as Assign would take it.
bool CopyFixedInPlace(TQLVVariant& dst, const TQLVVariant& src) {
  if (src.IsNull() || FixedBaseFieldTypeSize(src.DataType()) == 0) return false;
  if (dst.MaxStrLen() == 0) dst.SetMaxStrLen(src.MaxStrLen());
  dst.SetData(src.PData(), src.DataSize(), src.DataType(), true);
  return true;
}

}  // namespace

TQLVExprNodeArithmetic::TQLVExprNodeArithmetic(TQLVExpression* parentExpr, TQLVDataOperator op, TQLVExprNodePtr node)
    : TQLVExprNode(parentExpr, op, std::move(node), false, false) {}

TQLVExprNodeArithmetic::~TQLVExprNodeArithmetic() = default;

// Evaluates child i and answers a reference to that child's own value, which its next evaluation
// overwrites. FMissing stands in for an absent child or one that gives no value object, so callers
// need no pointer test.
const TQLVVariant& TQLVExprNodeArithmetic::Operand(int32_t i) {
  if (i >= ChildrenCount()) return FMissing;
  const TQLVVariant* v = Child(i)->GetDataValue();
  return v != nullptr ? *v : FMissing;
}

void TQLVExprNodeArithmetic::TakeFirst() { Take(Operand(0)); }

void TQLVExprNodeArithmetic::Take(const TQLVVariant& v) {
  if (!CopyFixedInPlace(Value, v)) Value.Assign(&v, false);
}

// Adds one more term to Value, for numbers and texts alike. The width is lifted first so that
// joined text is not cut to the width of the term already there.
void TQLVExprNodeArithmetic::AddOperand(const TQLVVariant& v) {
  Value.SetMaxStrLen(0);
  // A sum with a null term is null, whichever side it stands on; the typed
  // value's own addition takes the right operand for a null left one, as a
  // running total starting from nothing needs.
  if (Value.IsNull() && !Value.IsStringDataType() && !v.IsStringDataType()) return;
  // Texts join in UTF-16 once either one is.
  if (v.IsWideStringDataType() && Value.IsStringDataType() && !Value.IsWideStringDataType())
    Value.Cast(Value.DataType() == bftClob ? bftWideClob : bftWideVarchar);
  Add(Value, v);
}

// Evaluates both children before writing to Value; the two references stay valid together because
// each child holds its own result. An operator other than doADD and doSUB is multiplied here, so
// the callers must let only those two and doMUL in.
TQLVVariant* TQLVExprNodeArithmetic::BinaryValue() {
  const TQLVVariant& left = Operand(0);
  const TQLVVariant& right = Operand(1);
  // Two integers meet straight in the node's value, with the text width
  // the value would have taken from the first.
  const bool done = Operator == doADD   ? AddIntegers(Value, left, right)
                    : Operator == doSUB ? SubIntegers(Value, left, right)
                                        : MulIntegers(Value, left, right);
  if (done) {
    if (Value.MaxStrLen() == 0) Value.SetMaxStrLen(left.MaxStrLen());
  } else if (Operator == doADD) {
    // At least one side is not an integer, so the general route runs on the operands already
    // evaluated, without asking the children again.
    Value.SetMaxStrLen(0);
    Take(left);
    AddOperand(right);
  } else {
    Take(left);
    if (Operator == doSUB)
      Sub(Value, right);
    else
      Mul(Value, right);
  }
  if (Operator == doADD) Value.SetMaxStrLen(0);
  return &Value;
}

// Gives a routine an operand it may change, as HEX does with its cast, while the child's value
// keeps its type. There is one scratch value: a second call overwrites what the first returned, so
// an operation can hold one such operand at a time.
TQLVVariant& TQLVExprNodeArithmetic::ScratchOf(int32_t i) {
  FScratch.SetMaxStrLen(0);
  FScratch.Assign(&Operand(i), false);
  return FScratch;
}

// Raises the given code when there are fewer children than expected; extra ones pass. The cases
// call it before TakeFirst, so Value is still unchanged when it raises.
void TQLVExprNodeArithmetic::CheckCount(int32_t code, int32_t expected) {
  if (ChildrenCount() < expected)
    RaiseQLV(code, msg::SInvalidParamCount, {OperatorDisplayName(Operator), ChildrenCount(), expected});
}

// Adds or multiplies the operand into the total kept in Value. The existence of FPriorValue tells
// a running total from one not yet begun. CUMSUM over 5, null, 3 answers 5, 5, 8.
void TQLVExprNodeArithmetic::RunningTotal(bool product) {
  CheckCount(product ? 11767 : 11766, 1);
  const TQLVVariant& v = Operand(0);
  if (!v.IsNull() && !v.IsNumericDataType())
    RaiseQLV(product ? 11768 : 11765, msg::SNotNumericArgument, {product ? "CUMPROD" : "CUMSUM"});
  if (!FPriorValue) {
    FPriorValue = std::make_unique<TQLVVariant>();
    FPriorValue->Assign(&v, true);
    if (!v.IsNull()) {
      Value.Assign(&v, true);
      // The total of integers runs in the 64 bits it is declared with.
      if (v.IsIntegerDataType()) Value.Cast(bftSignedInt64);
    } else if (v.IsIntegerDataType()) {
      Value.Clear(bftSignedInt64);
      Value.SetAsInt64(product ? 1 : 0);
    } else {
      Value.Clear(bftExtended);
      Value.SetAsExtended(product ? 1 : 0);
    }
    return;
  }
  // A later null leaves the total as it is, and the record answers the total so far.
  if (v.IsNull()) return;
  FPriorValue->Assign(&v, true);
  if (product)
    Mul(Value, v);
  else
    Add(Value, v);
}

TQLVVariant* TQLVExprNodeArithmetic::GetDataValue() {
  switch (Operator) {
    case doADD:
      if (ChildrenCount() == 2) return BinaryValue();
      // A text sum is never cut to the first operand's declared width.
      Value.SetMaxStrLen(0);
      TakeFirst();
      // Taking the first operand brings its text width along, so the width is cleared again before
      // the others are joined.
      Value.SetMaxStrLen(0);
      for (int32_t i = 1; i < ChildrenCount(); ++i) AddOperand(Operand(i));
      Value.SetMaxStrLen(0);
      break;
    case doSUB:
      if (ChildrenCount() == 2) return BinaryValue();
      TakeFirst();
      // One operand means the sign is turned: 5 gives -5.
      if (ChildrenCount() < 2)
        InvertValue(Value);
      else
        Sub(Value, Operand(1));
      break;
    case doMUL:
      if (ChildrenCount() == 2) return BinaryValue();
      TakeFirst();
      for (int32_t i = 1; i < ChildrenCount(); ++i) Mul(Value, Operand(i));
      break;
    case doDIV:
      TakeFirst();
      Division(Value, Operand(1));
      break;
    case doABS:
      TakeFirst();
      AbsData(Value);
      break;
    case doCEILING:
      TakeFirst();
      CeilingData(Value);
      break;
    case doFLOOR:
      TakeFirst();
      FloorData(Value);
      break;
    case doMOD:
      TakeFirst();
      ModData(Value, ScratchOf(1));
      break;
    case doPOWER:
      TakeFirst();
      PowerData(Value, ScratchOf(1));
      break;
    case doRANDOM:
      if (ChildrenCount() == 0) {
        RandomData(Value, nullptr);
      } else {
        // Any present value selects the integer form.
        Value.Clear(bftSignedInt32);
        Value.SetAsInteger(0);
        RandomData(Value, &ScratchOf(0));
      }
      break;
    case doROUND:
    case doTRUNCATE: {
      TakeFirst();
      // A null pointer tells the routines that no decimals were given, which is a different case
      // from a decimals operand that is null.
      TQLVVariant* decimals = ChildrenCount() > 1 ? &ScratchOf(1) : nullptr;
      if (Operator == doROUND)
        RoundData(Value, decimals);
      else
        TruncateData(Value, decimals);
      break;
    }
    case doSIGN:
      TakeFirst();
      SignData(Value);
      break;
    case doBitwiseAND:
      TakeFirst();
      AndData(Value, Operand(1));
      break;
    case doBitwiseOR:
      TakeFirst();
      OrData(Value, Operand(1));
      break;
    case doBitwiseNOT:
      TakeFirst();
      NotData(Value);
      break;
    case doSHL:
      TakeFirst();
      ShlData(Value, Operand(1));
      break;
    case doSHR:
      TakeFirst();
      ShrData(Value, Operand(1));
      break;
    case doXOR:
      TakeFirst();
      XorData(Value, Operand(1));
      break;
    case doHEX: {
      // Format 0 applies when there is no second operand. The cast works on the scratch copy, so a
      // format given in another numeric type is read as an integer without changing the child.
      uint8_t format = 0;
      if (ChildrenCount() > 1) {
        TQLVVariant& f = ScratchOf(1);
        f.Cast(bftSignedInt32);
        format = static_cast<uint8_t>(f.AsInteger());
      }
      TakeFirst();
      HexData(Value, static_cast<TQLVHexStringFormat>(format));
      break;
    }
    case doCUMSUM: RunningTotal(false); break;
    case doCUMPROD: RunningTotal(true); break;
    case doEXP:
      CheckCount(12485, 1);
      TakeFirst();
      ExpData(Value);
      break;
    case doLOG:
      CheckCount(12486, 1);
      TakeFirst();
      // The base is optional and is passed by address, with a null pointer when there is a single
      // operand.
      LogData(Value, ChildrenCount() > 1 ? &Operand(1) : nullptr);
      break;
    case doLOG10:
      CheckCount(12487, 1);
      TakeFirst();
      Log10Data(Value);
      break;
    case doCOS:
      CheckCount(12493, 1);
      TakeFirst();
      CosData(Value);
      break;
    case doSIN:
      CheckCount(12494, 1);
      TakeFirst();
      SinData(Value);
      break;
    case doACOS:
      CheckCount(12497, 1);
      TakeFirst();
      AcosData(Value);
      break;
    case doASIN:
      CheckCount(12498, 1);
      TakeFirst();
      AsinData(Value);
      break;
    case doATAN:
      CheckCount(12499, 1);
      TakeFirst();
      AtanData(Value);
      break;
    case doATAN2:
      CheckCount(12500, 2);
      TakeFirst();
      Atan2Data(Value, Operand(1));
      break;
    case doCOT:
      CheckCount(12504, 1);
      TakeFirst();
      CotData(Value);
      break;
    case doTAN:
      CheckCount(12505, 1);
      TakeFirst();
      TanData(Value);
      break;
    case doSQR:
      CheckCount(12509, 1);
      TakeFirst();
      SqrData(Value);
      break;
    case doSQRT:
      CheckCount(12510, 1);
      TakeFirst();
      SqrtData(Value);
      break;
    case doDEGREES:
      CheckCount(12515, 1);
      TakeFirst();
      DegreesData(Value);
      break;
    case doRADIANS:
      CheckCount(12516, 1);
      TakeFirst();
      RadiansData(Value);
      break;
    case doPI:
      // There is no operand to load, so Value is given its type here before the routine fills it.
      Value.Clear(bftExtended);
      PiData(Value);
      break;
    default: RaiseQLV(30121, msg::SUnknownOperator, {OperatorDisplayName(Operator)});
  }
  return &Value;
}

// Answers the declared type without evaluating anything. Operators missing from the switch, among
// them the four basic ones, the shifts and ATAN2, take the common type of their children from the
// base.
TQLVAdvancedFieldType TQLVExprNodeArithmetic::GetDataType() {
  // Child 0 only where the answer needs it: the fold of the default visits
  // it again, and two visits per level double with every level of a chain.
  const auto first = [this] { return ChildrenCount() > 0 ? Child(0)->GetDataType() : aftUnknown; };
  switch (Operator) {
    case doCEILING:
    case doFLOOR: return aftInteger;
    case doMOD: return aftLargeint;
    // The base alone decides: an integer base declares a 64-bit integer whatever the type of the
    // exponent.
    case doPOWER: return IsIntegerAdvanced(first()) ? aftLargeint : aftExtended;
    case doRANDOM: return ChildrenCount() == 0 ? aftExtended : aftInteger;
    case doROUND:
    // With a decimals operand the result is declared as text, and GetDataSize gives the matching
    // width; without one it is a whole number.
    case doTRUNCATE: return ChildrenCount() > 1 ? aftString : aftLargeint;
    case doHEX: return aftString;
    case doPI: return aftExtended;
    case doCUMSUM:
    case doCUMPROD:
      if (ChildrenCount() == 0) return aftUnknown;
      // Follows RunningTotal, which runs integers in 64 bits.
      if (const TQLVAdvancedFieldType t = first(); IsFloatAdvanced(t)) return t;
      return aftLargeint;
    case doABS:
    case doSIGN:
    case doBitwiseNOT:
    case doEXP:
    case doLOG:
    case doLOG10:
    case doCOS:
    case doSIN:
    case doTAN:
    case doCOT:
    case doACOS:
    case doASIN:
    case doATAN:
    case doSQR:
    case doSQRT:
    case doDEGREES:
    case doRADIANS: return first();
    default: return TQLVExprNode::GetDataType();
  }
}

// Must test the same condition as GetDataType, since the fixed size belongs to the text form
// alone.
int32_t TQLVExprNodeArithmetic::GetDataSize() {
  if ((Operator == doROUND || Operator == doTRUNCATE) && ChildrenCount() > 1) return kDecimalTextSize;
  return TQLVExprNode::GetDataSize();
}

TQLVExprNodePtr TQLVExprNodeArithmetic::CreateNodeOfSameClass(TQLVExpression* parentExpr) const {
  // The null operand is left out by the base constructor, so the node starts without children
  // until Assign fills it.
  return std::make_unique<TQLVExprNodeArithmetic>(parentExpr, doUNDEFINED, nullptr);
}

void TQLVExprNodeArithmetic::Assign(const TQLVExprNode* source) {
  TQLVExprNode::Assign(source);
  // The copy begins its own running total at its first evaluation instead of continuing the
  // source's.
  FPriorValue.reset();
}

}  // namespace qlv
