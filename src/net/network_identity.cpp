/*
 * Gathers the networked components that one identity speaks for, numbers them, and answers
 * questions about its owner and session. The list is built by a depth-first walk on the first call
 * of networkComponents(), and networkError() then judges that list. Owner and destruction calls go
 * through the session pointer and do nothing without one.
 */
#include "net/network_identity.h"

#include "engine/scene_object.h"
#include "engine/world.h"
#include "net/network_component.h"
#include "net/network_session.h"

namespace vantor::net {
namespace {

void Collect(SceneObject& obj, bool root, std::vector<Ref<NetworkComponent>>& out) {
    if (!root && obj.GetComponent<NetworkIdentity>()) return;  // a nested identity speaks for itself
    // An object's own components come before those of its children, so the order follows the
    // hierarchy alone.
    for (auto* c : obj.GetComponents<NetworkComponent>()) out.emplace_back(c);
    for (Transform* child : obj.transform().children()) Collect(child->object(), false, out);
}

}  // namespace

uint32_t NetworkIdentity::templateId() const {
    return assetId.empty() ? 0 : TemplateIdOf(assetId.data(), assetId.size());
}

void NetworkIdentity::CollectComponents() {
    components_.clear();
    Collect(object(), true, components_);
    // The full count is kept before the list is cut, since networkError() could not notice the
    // excess from the shortened list.
    componentsFound_ = components_.size();
    if (components_.size() > kMaxNetworkComponents) components_.resize(kMaxNetworkComponents);
    componentsCollected_ = true;
    for (size_t i = 0; i < components_.size(); ++i)
        if (NetworkComponent* c = components_[i].get()) {
            c->netIndex_ = static_cast<int>(i);
            c->BindSyncVars();
        }
}

std::string NetworkIdentity::networkError() {
    // Called for its effect: it fills components_ and componentsFound_ if nothing has collected
    // them yet.
    networkComponents();
    if (componentsFound_ > kMaxNetworkComponents)
        return "'" + object().name() + "' has " + std::to_string(componentsFound_) +
               " networked components; at most " + std::to_string(kMaxNetworkComponents) + " fit";
    for (auto& c : components_)
        if (NetworkComponent* p = c.get(); p && !p->netTable().error.empty()) return p->netTable().error;
    return {};
}

NetworkConnection* NetworkIdentity::connectionToClient() const {
    return session_ && ownerConnection_ >= 0 ? session_->FindConnection(ownerConnection_) : nullptr;
}

void NetworkIdentity::OnDestroy() {
    if (session_) session_->IdentityDestroyed(*this);
}

NetworkIdentity* NetworkIdentity::Find(World& world, uint32_t netId) {
    NetworkSession* s = NetworkSession::Get(world);
    return s ? s->FindIdentity(netId) : nullptr;
}

}  // namespace vantor::net
