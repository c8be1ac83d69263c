/*
 * Shows the information popup and the password dialog and runs the action that belongs to the
 * pressed button. Both share one pair of pending actions on Popup, the first for accepting and the
 * second for declining, so a new request replaces whatever was pending. Whichever button is used,
 * RunAndForget clears the pair, and an action therefore runs at most once.
 */
#include "game/core/popup.h"

#include "engine/log.h"
#include "engine/ui/ui.h"
#include "engine/world.h"
#include "game/core/type_lookup.h"

namespace vantor::game {

namespace {
// Runs one pending action after forgetting both: the action may open a new request.
void RunAndForget(Popup* popup, bool first) {
    if (!popup) return;
    // Moved into a local so the function object outlives the call even if the action stores new
    // callbacks in the popup.
    std::function<void()> action = first ? std::move(popup->callBack1Tmp) : std::move(popup->callBack2Tmp);
    popup->callBack1Tmp = nullptr;
    popup->callBack2Tmp = nullptr;
    if (action) action();
}
}  // namespace

void PopUpInfo::Start() {
    if (!popup) popup = world().FindObjectOfType<Popup>(true);
}

void PopUpInfo::Ok() {
    RunAndForget(popup.get(), true);
    object().SetActive(false);
}

void PopUpInfo::Close() {
    RunAndForget(popup.get(), false);
    object().SetActive(false);
}

// Also called from Ok and Close, so a button works even if it is pressed before Start has run.
void PopUpPassword::FindPopup() {
    if (!popup) popup = world().FindObjectOfType<Popup>(true);
}

void PopUpPassword::Start() { FindPopup(); }

// Each showing begins with an empty password, both in the stored string and in the field.
void PopUpPassword::OnEnable() {
    Password.clear();
    if (ServerNameText) SetControlText(ServerNameText.get(), "");
}

void PopUpPassword::Ok() {
    FindPopup();
    RunAndForget(popup.get(), true);
}

void PopUpPassword::Close() {
    FindPopup();
    RunAndForget(popup.get(), false);
}

namespace {
template <typename T>
T* Showing(World& world) {
    for (T* p : world.FindObjectsOfType<T>())
        if (p->object().activeInHierarchy()) return p;
    return nullptr;
}
}  // namespace

void ShowPasswordToggle::Update() {
    UiInputField* f = Field.get();
    UiToggle* t = GetComponent<UiToggle>();
    if (f && t) f->masked = !t->isOn;
}

bool PopupOpen(World& world) { return Showing<PopUpInfo>(world) || Showing<PopUpPassword>(world); }

bool ClosePopup(World& world) {
    if (PopUpPassword* p = Showing<PopUpPassword>(world)) {
        // Unlike PopUpInfo, this Close does not hide its own dialog, so that is done here; the Ref
        // covers an action that destroys the dialog.
        Ref<PopUpPassword> kept(p);
        p->Close();
        if (kept) kept->object().SetActive(false);
        return true;
    }
    if (PopUpInfo* p = Showing<PopUpInfo>(world)) {
        p->Close();
        return true;
    }
    return false;
}

void Popup::Start() {
    if (PopupObject) PopupObject->object().SetActive(false);
    if (PopupPasswordObject) PopupPasswordObject->object().SetActive(false);
}

void Popup::ShowPopup(const std::string& text) {
    if (!PopupObject) return;
    PopupObject->object().SetActive(true);
    PopupObject->Content = text;
    SetControlText(PopupObject->ContentText.get(), text);
}

void Popup::ShowPopupPassword() {
    if (PopupPasswordObject) PopupPasswordObject->object().SetActive(true);
}

void Popup::Asking(const std::string& header, std::function<void()> callback1, std::function<void()> callback2) {
    ShowPopup(header);
    callBack1Tmp = std::move(callback1);
    callBack2Tmp = std::move(callback2);
}

// The header is ignored: the password dialog shows no text from the caller.
void Popup::AskingPassword(const std::string&, std::function<void()> callback1, std::function<void()> callback2) {
    ShowPopupPassword();
    callBack1Tmp = std::move(callback1);
    callBack2Tmp = std::move(callback2);
}

void Popup::Option1() { RunAndForget(this, true); }
void Popup::Option2() { RunAndForget(this, false); }

}  // namespace vantor::game
