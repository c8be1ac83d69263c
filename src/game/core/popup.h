#pragma once
// The scene's popup service: an information popup and a password dialog, each with two pending
// actions run by its buttons.
#include <functional>
#include <string>

#include "engine/component.h"
#include "engine/ref.h"
#include "engine/ui/ui.h"

namespace vantor::game {

// Declared ahead because both dialogs hold a Ref to Popup, and Popup in turn needs their types.
class Popup;

class PopUpInfo : public Component {
    VANTOR_COMPONENT(PopUpInfo, Component)
public:
    Ref<Component> ContentText;  // a text control
    Ref<Popup> popup;
    std::string Content;         // the text shown last

    void Start() override;
    void Ok();
    void Close();

    static void Reflect(Reflector<PopUpInfo>& r) {
        r.field("ContentText", &PopUpInfo::ContentText);
        r.message("Ok", &PopUpInfo::Ok);
        r.message("Close", &PopUpInfo::Close);
    }
};

class PopUpPassword : public Component {
    VANTOR_COMPONENT(PopUpPassword, Component)
public:
    Ref<Component> ServerNameText;  // the input field
    std::string Password;
    Ref<Popup> popup;

    void Start() override;
    void OnEnable() override;
    // A call by name has to pass a std::string: CallMessage compares argument types exactly, so a
    // string literal is refused.
    void SetPassword(const std::string& text) { Password = text; }
    void Ok();
    void Close();

    static void Reflect(Reflector<PopUpPassword>& r) {
        r.field("ServerNameText", &PopUpPassword::ServerNameText);
        r.message("SetPassword", &PopUpPassword::SetPassword);
        r.message("Ok", &PopUpPassword::Ok);
        r.message("Close", &PopUpPassword::Close);
    }

private:
    void FindPopup();
};

// On a toggle: its field shows the typed password while the toggle is on, its mask otherwise.
class ShowPasswordToggle : public Component {
    VANTOR_COMPONENT(ShowPasswordToggle, Component)
public:
    Ref<UiInputField> Field;

    void Update() override;

    static void Reflect(Reflector<ShowPasswordToggle>& r) { r.field("Field", &ShowPasswordToggle::Field); }
};

// Whether the scene's information or password popup is showing.
bool PopupOpen(World& world);
// Closes whichever shows, as its Close or Cancel button would; false when none did.
bool ClosePopup(World& world);

class Popup : public Component {
    VANTOR_COMPONENT(Popup, Component)
public:
    Ref<PopUpInfo> PopupObject;
    Ref<PopUpPassword> PopupPasswordObject;
    // There is one pair of slots, not one per dialog. Invoking an empty std::function throws, so
    // test a slot before running it.
    std::function<void()> callBack1Tmp;
    std::function<void()> callBack2Tmp;

    void Start() override;
    void ShowPopup(const std::string& text);
    void ShowPopupPassword();
    void Asking(const std::string& header, std::function<void()> callback1, std::function<void()> callback2);
    void AskingPassword(const std::string& header, std::function<void()> callback1, std::function<void()> callback2);
    void Option1();
    void Option2();

    static void Reflect(Reflector<Popup>& r) {
        r.field("PopupObject", &Popup::PopupObject);
        r.field("PopupPasswordObject", &Popup::PopupPasswordObject);
        r.message("Option1", &Popup::Option1);
        r.message("Option2", &Popup::Option2);
    }
};

}  // namespace vantor::game
