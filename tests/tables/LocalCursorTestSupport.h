// A local cursor bound to a database object the test chooses, so the cursor
// can be tested against any engine without a full session; and a session
// whose transaction flag the test sets.
#pragma once

#include <cstdint>

#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVLocalCursor.h"
#include "support/InertSession.h"

namespace qlv::cursortest {

class TBoundCursor : public TQLVLocalCursor {
 public:
  TBoundCursor(TQLVBaseSession* session, TQLVDatabaseData* databaseData) : LBoundDatabaseData(databaseData) {
    FSession = session;
  }

 protected:
  TQLVDatabaseData* SessionDatabaseData() override { return LBoundDatabaseData; }

 private:
  TQLVDatabaseData* LBoundDatabaseData;
};

class TTransactionSession : public test::TInertSession {
 public:
  using TInertSession::TInertSession;
  bool GetInTransaction() const override { return FInTransaction; }
  bool FInTransaction = false;
};

}  // namespace qlv::cursortest
