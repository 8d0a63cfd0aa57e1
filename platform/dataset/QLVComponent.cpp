/*
 * Keeps components in an ownership tree and warns related components when one of them goes. Links
 * are raw pointers held in pairs, the owner's list with the child's LOwner and the two
 * FFreeNotifies lists, and both ends change together. The destructor depends on this: it marks the
 * subtree, tells its partners, deletes its children and finally leaves its owner.
 */
#include "platform/dataset/QLVComponent.h"

#include <algorithm>

#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

bool SameName(const std::string& a, const std::string& b) { return AnsiUpperCase(a) == AnsiUpperCase(b); }

// Takes out the pointer without deleting the object; an item not in the list is no error.
void Erase(std::vector<TComponent*>& list, TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) {
    if (owner->Designing()) FComponentState |= csDesigning;
    owner->Insert(this);
  }
}

TComponent::~TComponent() {
  Destroying_();
  // Everyone that refers to this component forgets it before it goes.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // The link is cut at both ends before the call, so the partner holds no entry for this
    // component when its handler runs.
    Erase(other->FFreeNotifies, this);
    other->Notification(this, opRemove);
  }
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back();
    // Remove clears the child's LOwner, so the child's destructor doesn't reach back into this
    // list.
    Remove(child);
    delete child;
  }
  if (LOwner != nullptr) LOwner->Remove(this);
}

void TComponent::Destroying_() {
  if (Destroying()) return;
  FComponentState |= csDestroying;
  for (TComponent* child : FComponents) child->Destroying_();
}

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  // An empty name, or a component without an owner, skips the uniqueness check.
  if (!name.empty() && LOwner != nullptr) {
    TComponent* same = LOwner->FindComponent(name);
    if (same != nullptr && same != this) DatabaseError(TDatabaseErrorText::DuplicateName, nullptr, name);
  }
  FName = name;
}

// Searches direct children only, not the components they own.
TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameName(c->FName, name)) return c;
  return nullptr;
}

void TComponent::SetState(uint8_t flag, bool on) {
  if (on)
    FComponentState |= flag;
  else
    FComponentState &= static_cast<uint8_t>(~flag);
}

void TComponent::SetDesigning(bool value) {
  SetState(csDesigning, value);
  for (TComponent* c : FComponents) c->SetDesigning(value);
}

void TComponent::SetCreating(bool value) { SetState(csCreating, value); }

void TComponent::BeginLoading() { SetState(csLoading, true); }

void TComponent::Loaded() { SetState(csLoading, false); }

// Links both ways, so whichever of the two is freed first notifies the other. Repeated calls add
// nothing.
void TComponent::FreeNotification(TComponent* other) {
  if (other == nullptr || other == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(other);
    other->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (other == nullptr) return;
  Erase(FFreeNotifies, other);
  Erase(other->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) Erase(FFreeNotifies, component);
  // Indexed with the size read afresh on each pass, because a handler may change the list.
  for (size_t i = 0; i < FComponents.size(); ++i) FComponents[i]->Notification(component, operation);
}

void TComponent::NotifyInserted() {
  if (LOwner != nullptr) LOwner->Notification(this, opInsert);
}

void TComponent::Insert(TComponent* component) {
  FComponents.push_back(component);
  component->LOwner = this;
}

void TComponent::Remove(TComponent* component) {
  Erase(FComponents, component);
  component->LOwner = nullptr;
}

}  // namespace qlv
