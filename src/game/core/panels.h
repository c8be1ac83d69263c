#pragma once
// Named panels shown one at a time, remembering the previous one for "back".
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"

namespace vantor {
class Animator;
}

namespace vantor::game {

class PanelInstance : public Component {
    VANTOR_COMPONENT(PanelInstance, Component)
public:
    Ref<PanelInstance> PanelBefore;
    AssetRef runtimeAnim;  // the animation controller it had on its first frame
    bool isClosed = false;
    bool hasAnimator = false;

    void Start() override;
    void OnEnable() override;
    void OnDisable() override;

    // Shows (true) or hides (false) the panel; an animated panel gets "Open" set.
    void OpenPanel(bool open);
    // Called by the closing animation.
    void Closed() { isClosed = true; }
    // The panel's live animation state machine, or null.
    Animator* animator() const;

    static void Reflect(Reflector<PanelInstance>& r) {
        r.field("PanelBefore", &PanelInstance::PanelBefore);
        r.message("Closed", &PanelInstance::Closed);
    }

private:
    void Remember();
    Ref<Animator> anim_;
    bool remembered_ = false;
};

class PanelsManager : public Component {
    VANTOR_COMPONENT(PanelsManager, Component)
public:
    std::vector<Ref<PanelInstance>> Pages;
    Ref<PanelInstance> currentPanel;

    // Opens Pages[0].
    void Start() override;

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
    // CloseAllPanels on every active panel manager of the world.
    void CloseAllPanelsInTheScene();
    PanelInstance* FindPanel(std::string_view name) const;

    static void Reflect(Reflector<PanelsManager>& r) {
        r.field("Pages", &PanelsManager::Pages);
        r.message("OpenPanelByName", &PanelsManager::OpenPanelByName);
        r.message("OpenPanelByNameNoPreviousSave", &PanelsManager::OpenPanelByNameNoPreviousSave);
        r.message("OpenPreviousPanel", &PanelsManager::OpenPreviousPanel);
        r.message("ClosePanelByName", &PanelsManager::ClosePanelByName);
        r.message("TogglePanelByName", &PanelsManager::ToggleByMessage);
        r.message("CloseAllPanels", &PanelsManager::CloseAllPanels);
        r.message("DisableAllPanels", &PanelsManager::DisableAllPanels);
        r.message("CloseAllPanelsInTheScene", &PanelsManager::CloseAllPanelsInTheScene);
    }

protected:
    // Hides the panel now, or once its closing animation called Closed().
    void DelayedDisable(PanelInstance* page);

private:
    void ToggleByMessage(const std::string& name) { TogglePanelByName(name); }
};

}  // namespace vantor::game
