#pragma once
#include <functional>
#include <string>

#include "game/items/item_data.h"

namespace vantor::game {

// An item whose pick-up opens an address (a setting of each link item) before the usual pick-up.
class LinkActive : public ItemData {
    VANTOR_COMPONENT(LinkActive, ItemData)
public:
    // An address with a scheme ("https://...", "file://...") or a path below the assets folder.
    std::string Link;

    void Pickup(Component* character) override;
    // The address handed to the opener: relative paths become file:// addresses in the assets folder.
    std::string ResolvedLink() const;

    // How this world opens addresses; by default the desktop's opener (xdg-open). A dedicated
    // server or a test installs its own (or none).
    using Opener = std::function<void(const std::string& address)>;
    static void SetOpener(World& world, Opener opener);
    // Starts the platform's opener with the address as one argument (no shell). False when refused.
    static bool OpenWithPlatform(const std::string& address);

    static void Reflect(Reflector<LinkActive>& r) { r.field("Link", &LinkActive::Link); }
};

}  // namespace vantor::game
