#include "game/core/panels.h"

#include "engine/scene_object.h"

namespace vantor::game {

void PanelInstance::OpenPanel(bool open) {
    isClosed = !open;
    object().SetActive(open);
}

PanelInstance* PanelsManager::FindPanel(std::string_view name) const {
    for (const auto& p : Pages)
        if (p && p->object().name() == name) return p.get();
    return nullptr;
}

void PanelsManager::OpenPanel(PanelInstance* page) {
    if (!page) return;
    page->PanelBefore = currentPanel;
    currentPanel = page;
    CloseAllPanels();
    page->OpenPanel(true);
}

void PanelsManager::OpenPanelByName(const std::string& name) {
    if (PanelInstance* p = FindPanel(name)) OpenPanel(p);
}

void PanelsManager::OpenPanelByNameNoPreviousSave(const std::string& name) {
    PanelInstance* page = FindPanel(name);
    if (!page) return;
    currentPanel = page;
    CloseAllPanels();
    page->OpenPanel(true);
}

void PanelsManager::OpenPreviousPanel() {
    PanelInstance* cur = currentPanel.get();
    if (!cur || !cur->PanelBefore) return;
    PanelInstance* before = cur->PanelBefore.get();
    CloseAllPanels();
    before->OpenPanel(true);
    currentPanel = before;
}

void PanelsManager::ClosePanel(PanelInstance* page) {
    if (!page) return;
    currentPanel = nullptr;
    page->OpenPanel(false);
}

void PanelsManager::ClosePanelByName(const std::string& name) { ClosePanel(FindPanel(name)); }

bool PanelsManager::TogglePanelByName(const std::string& name) {
    PanelInstance* page = FindPanel(name);
    if (!page) return false;
    if (currentPanel.get() != page) {
        OpenPanel(page);
        return true;
    }
    ClosePanel(page);
    return false;
}

bool PanelsManager::IsPanelOpened(const std::string& name) const {
    PanelInstance* page = FindPanel(name);
    return page && page->object().activeSelf();
}

void PanelsManager::CloseAllPanels() {
    for (const auto& p : Pages)
        if (p) p->OpenPanel(false);
}

void PanelsManager::DisableAllPanels() {
    for (const auto& p : Pages)
        if (p) p->object().SetActive(false);
}

}  // namespace vantor::game
