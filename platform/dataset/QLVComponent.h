// The framework's component: a name, an owner that frees what it owns, the
// loading / designing / destroying states, and notices when a component is
// added to an owner or one that another refers to goes away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlv {

enum TOperation : uint8_t { opInsert, opRemove };

enum TComponentStateFlag : uint8_t {
  csLoading = 1,
  csDesigning = 2,
  csDestroying = 4,
  csCreating = 8,  // an owner that is still building its components
};

class TComponent {
 public:
  // An owner takes the component over: it frees it when it is freed itself.
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return FName; }
  // A name unique among the owner's components (ignoring case), or empty.
  void SetName(const std::string& name);
  TComponent* Owner() const { return LOwner; }
  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TComponent* Components(int32_t index) const { return FComponents.at(static_cast<size_t>(index)); }
  TComponent* FindComponent(const std::string& name) const;

  uint8_t ComponentState() const { return FComponentState; }
  bool Loading() const { return (FComponentState & csLoading) != 0; }
  bool Designing() const { return (FComponentState & csDesigning) != 0; }
  bool Destroying() const { return (FComponentState & csDestroying) != 0; }
  bool Creating() const { return (FComponentState & csCreating) != 0; }
  void SetDesigning(bool value);
  void SetCreating(bool value);
  // Reading from a stream: BeginLoading, then Loaded once every property is set.
  void BeginLoading();
  virtual void Loaded();

  // `other` is told (opRemove) when this component is freed.
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);

 protected:
  // Another component was added to or is leaving the owner, or one that asked
  // for it is being freed: drop every reference to it.
  virtual void Notification(TComponent* component, TOperation operation);
  // Tells the owner and what it owns (opInsert) that this component was
  // added. The base constructor cannot: a receiver would meet a bare
  // TComponent; a class calls it at the end of its constructor, once the
  // receivers can tell what it is.
  void NotifyInserted();
  void SetState(uint8_t flag, bool on);
  // Marks this component and what it owns as destroying; called first by the
  // destructor of a class whose own teardown must see the flag.
  void Destroying_();

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);

  std::string FName;
  TComponent* LOwner = nullptr;
  std::vector<TComponent*> FComponents;    // owned
  std::vector<TComponent*> FFreeNotifies;  // not owned; told when this one goes
  uint8_t FComponentState = 0;
};

}  // namespace qlv
