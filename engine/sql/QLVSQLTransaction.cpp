/*
 * Hands each transaction statement to the session found in its database parameters when it is
 * executed, so parsing and copying need no session and only COMMIT's flush flag is carried from
 * one step to the next.
 */
#include "engine/sql/QLVSQLTransaction.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/sql/QLVSQLMessages.h"

namespace qlv {

namespace {

TQLVBaseSession& SessionOf(const TQLVSQLCommand& command) {
  TQLVBaseSession* session = command.DatabaseParams().Session;
  if (session == nullptr) RaiseQLV(50563, msg::SNoSessionForTransaction);
  return *session;
}

}  // namespace

void TQLVStartTransaction::Parse() {
  ReadCurrentToken();
  if (!ReadNextToken()) RaiseQLV(10845, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  if (!IsReservedWord(Token, rwTRANSACTION)) RaiseAtToken(10846, msg::SSQLTokenExpected);
}

void TQLVStartTransaction::ExecSQL(bool /*isRoot*/, bool /*requestLive*/, bool& /*readOnly*/) {
  SessionOf(*this).StartTransaction();
}

std::unique_ptr<TQLVSQLCommand> TQLVStartTransaction::CreateCopy() const {
  return std::make_unique<TQLVStartTransaction>(nullptr, DatabaseParams(), StoredFunction());
}

void TQLVCommit::Parse() {
  // Cleared first, so that parsing the same object again cannot keep the flag of an earlier COMMIT
  // FLUSH.
  FFlushFileBuffers = false;
  ReadCurrentToken();
  // The second word is optional: when nothing follows COMMIT, ReadNextToken returns false and the
  // flag stays false.
  if (ReadNextToken() && IsReservedWord(Token, rwFLUSH)) FFlushFileBuffers = true;
}

void TQLVCommit::ExecSQL(bool /*isRoot*/, bool /*requestLive*/, bool& /*readOnly*/) {
  SessionOf(*this).Commit(FFlushFileBuffers);
}

std::unique_ptr<TQLVSQLCommand> TQLVCommit::CreateCopy() const {
  return std::make_unique<TQLVCommit>(nullptr, DatabaseParams(), StoredFunction());
}

// CreateCopy leaves the flag false, so a copied COMMIT FLUSH flushes only after this call. The
// cast relies on the source being a TQLVCommit.
void TQLVCommit::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  FFlushFileBuffers = static_cast<const TQLVCommit&>(*source).FFlushFileBuffers;
}

void TQLVRollback::ExecSQL(bool /*isRoot*/, bool /*requestLive*/, bool& /*readOnly*/) { SessionOf(*this).Rollback(); }

std::unique_ptr<TQLVSQLCommand> TQLVRollback::CreateCopy() const {
  return std::make_unique<TQLVRollback>(nullptr, DatabaseParams(), StoredFunction());
}

}  // namespace qlv
