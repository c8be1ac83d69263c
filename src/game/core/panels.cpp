/*
 * Switches between named panels and handles their animators. Opening through a PanelsManager
 * records the current panel as the new one's predecessor, closes the listed pages and then
 * activates the target; going back follows that link. Activation in turn runs OnEnable() and
 * OnDisable() on the panel, which create and destroy its animator, so the controller has to be
 * remembered before the first deactivation.
 */
#include "game/core/panels.h"

#include "engine/animation/animator.h"
#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor::game {

// Captures the original animator and its controller once. Later calls return at once, because by
// then the animator may have been removed and would be recorded as absent.
void PanelInstance::Remember() {
    if (remembered_) return;
    remembered_ = true;
    Animator* a = object().GetComponent<Animator>();
    hasAnimator = a != nullptr;
    if (a) {
        runtimeAnim = a->controller;
        anim_.Reset(a);
    }
}

void PanelInstance::Start() { Remember(); }

Animator* PanelInstance::animator() const {
    Animator* a = anim_.get();
    // An animator marked as destroyed counts as none, so OnEnable() can add its replacement.
    return a && !a->destroyed() ? a : nullptr;
}

// Every opening starts the animation from its entry state: the state machine goes with the
// panel and a new one comes with it.
void PanelInstance::OnEnable() {
    // hasAnimator is still false until Remember() has run, so on a first enable the panel's own
    // animator is left as it is.
    if (!hasAnimator || animator()) return;
    Animator& a = object().AddComponent<Animator>();
    a.controller = runtimeAnim;
    anim_.Reset(&a);
}

void PanelInstance::OnDisable() {
    // A panel may be disabled before its Start(); the controller must be saved before the animator
    // is destroyed.
    Remember();
    if (Animator* a = animator()) {
        world().Destroy(*a);
        anim_.Reset();
    }
}

void PanelInstance::OpenPanel(bool open) {
    Remember();
    isClosed = !open;
    object().SetActive(open);
    // The animator is looked up after SetActive(), since that call may have created or removed it.
    // The flag is set only on one that can run.
    if (Animator* a = animator(); a && a->isActiveAndEnabled()) a->SetBool("Open", open);
}

void PanelsManager::Start() {
    if (!Pages.empty()) OpenPanel(Pages.front().get());
}

PanelInstance* PanelsManager::FindPanel(std::string_view name) const {
    for (const auto& p : Pages)
        if (p && p->object().name() == name) return p.get();
    return nullptr;
}

void PanelsManager::OpenPanel(PanelInstance* page) {
    if (!page) return;
    // The link is stored on the page itself, so repeated "back" steps can follow a chain: after A,
    // B, C, going back from C gives B, then A.
    page->PanelBefore = currentPanel;
    currentPanel = page;
    // This also closes the target if it is listed, so it has to come before the opening call.
    CloseAllPanels();
    page->OpenPanel(true);
}

void PanelsManager::OpenPanelByName(const std::string& name) {
    if (PanelInstance* p = FindPanel(name)) OpenPanel(p);
}

// Leaves page->PanelBefore untouched, so "back" from here follows whatever link an earlier opening
// stored.
void PanelsManager::OpenPanelByNameNoPreviousSave(const std::string& name) {
    PanelInstance* page = FindPanel(name);
    if (!page) return;
    currentPanel = page;
    CloseAllPanels();
    page->OpenPanel(true);
}

void PanelsManager::OpenPreviousPanel() {
    PanelInstance* cur = currentPanel.get();
    // With no current panel or no predecessor the shown panel stays open.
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
    DelayedDisable(page);
}

void PanelsManager::ClosePanelByName(const std::string& name) { ClosePanel(FindPanel(name)); }

// Returns true if the panel was opened, false if it was closed or the name is unknown. The test is
// against currentPanel, not against what is visible.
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
    for (const auto& p : Pages) {
        if (!p) continue;
        p->OpenPanel(false);
        if (p && p->isActiveAndEnabled()) DelayedDisable(p.get());
    }
}

// Deactivates the objects directly, without touching isClosed or currentPanel.
void PanelsManager::DisableAllPanels() {
    for (const auto& p : Pages)
        if (p) p->object().SetActive(false);
}

void PanelsManager::CloseAllPanelsInTheScene() {
    for (PanelsManager* m : world().FindObjectsOfType<PanelsManager>())
        if (m->isActiveAndEnabled()) m->CloseAllPanels();
}

namespace {
// Polls once per frame until Closed() has set the flag. It holds a Ref because the panel may be
// destroyed during the wait, which ends the routine.
Routine WaitForClosed(Ref<PanelInstance> page) {
    while (true) {
        co_await EndOfFrame{};
        PanelInstance* p = page.get();
        if (!p) co_return;
        if (p->isClosed) {
            p->object().SetActive(false);
            co_return;
        }
    }
}
}  // namespace

void PanelsManager::DelayedDisable(PanelInstance* page) {
    if (!page) return;
    // Cleared first so that the wait ends only on a Closed() call made from now on.
    page->isClosed = false;
    Animator* a = page->animator();
    if (!a || !a->isActiveAndEnabled()) {
        page->object().SetActive(false);
        return;
    }
    StartRoutine(WaitForClosed(Ref<PanelInstance>(page)));
}

}  // namespace vantor::game
