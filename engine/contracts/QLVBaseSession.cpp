#include "engine/contracts/QLVBaseSession.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/values/QLVSQLParams.h"

namespace qlv {

TQLVBaseSession::TQLVBaseSession() = default;

TQLVBaseSession::~TQLVBaseSession() = default;

void TQLVBaseSession::CreateDatabase() { RaiseQLV(10888, msg::SOperationNotSupported); }

TQLVSessionNamedObject* TQLVBaseSession::GetNamedObject(std::u16string_view objectName) const {
  for (const auto& object : FSessionNamedObjectList)
    if (object->Name() == objectName) return object.get();
  return nullptr;
}

void TQLVBaseSession::SetSequenceValue(std::u16string_view name, int64_t value) {
  TQLVSessionNamedObject* object = GetNamedObject(name);
  if (object == nullptr) {
    FSessionNamedObjectList.push_back(std::make_unique<TQLVSessionNamedObjectSequenceValue>(name, value));
    return;
  }
  auto* sequence = dynamic_cast<TQLVSessionNamedObjectSequenceValue*>(object);
  if (sequence != nullptr) {
    sequence->SetValue(value);
    return;
  }
  // A named object of another kind under that name becomes a sequence value.
  for (auto& entry : FSessionNamedObjectList)
    if (entry.get() == object) entry = std::make_unique<TQLVSessionNamedObjectSequenceValue>(name, value);
}

void TQLVBaseSession::SetDatabaseParams(TQLVSQLDatabaseParams& dbParams) {
  dbParams.Session = this;
  dbParams.ParamsSet = true;
  dbParams.DatabaseName = FDatabaseName;
  dbParams.SessionName = FSessionName;
  dbParams.InMemory = FInMemory;
  dbParams.RequestLive = true;
  dbParams.Params = nullptr;
  dbParams.CaseInsensitive = FCaseInsensitive;
}

void TQLVBaseSession::Shutdown() noexcept {
  if (FShutdown) return;
  FShutdown = true;
  try {
    SetConnected(false);
  } catch (...) {
    // Destruction goes on: an error leaving a destructor would end the
    // process, and a session being destroyed has no one to retry the
    // disconnect. The secrets go whatever the disconnect did.
  }
  try {
    WipeSecrets();
  } catch (...) {}
}

}  // namespace qlv
