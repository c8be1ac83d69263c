#pragma once
// Named panels shown one at a time, remembering the previous one for "back".
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"

namespace vantor::game {

class PanelInstance : public Component {
    VANTOR_COMPONENT(PanelInstance, Component)
public:
    Ref<PanelInstance> PanelBefore;
    bool isClosed = false;

    // Shows (true) or hides (false) the panel.
    void OpenPanel(bool open);
    void Closed() { isClosed = true; }

    static void Reflect(Reflector<PanelInstance>& r) {
        r.field("PanelBefore", &PanelInstance::PanelBefore);
        r.message("Closed", &PanelInstance::Closed);
    }
};

class PanelsManager : public Component {
    VANTOR_COMPONENT(PanelsManager, Component)
public:
    std::vector<Ref<PanelInstance>> Pages;
    Ref<PanelInstance> currentPanel;

    void OpenPanel(PanelInstance* page);
    void OpenPanelByName(const std::string& name);
    void OpenPanelByNameNoPreviousSave(const std::string& name);
    void OpenPreviousPanel();
    void ClosePanel(PanelInstance* page);
    void ClosePanelByName(const std::string& name);
    bool TogglePanelByName(const std::string& name);
    bool IsPanelOpened(const std::string& name) const;
    void CloseAllPanels();
    void DisableAllPanels();
    PanelInstance* FindPanel(std::string_view name) const;

    static void Reflect(Reflector<PanelsManager>& r) {
        r.field("Pages", &PanelsManager::Pages);
        r.message("OpenPanelByName", &PanelsManager::OpenPanelByName);
        r.message("OpenPanelByNameNoPreviousSave", &PanelsManager::OpenPanelByNameNoPreviousSave);
        r.message("OpenPreviousPanel", &PanelsManager::OpenPreviousPanel);
        r.message("ClosePanelByName", &PanelsManager::ClosePanelByName);
        r.message("CloseAllPanels", &PanelsManager::CloseAllPanels);
        r.message("DisableAllPanels", &PanelsManager::DisableAllPanels);
    }
};

}  // namespace vantor::game
