#include "engine/ui/EditBox.h"

#include <cstdint>
#include <memory>

#include "engine/foundation/Log.h"
#include "engine/platform/Device.h"
#include "engine/platform/GLView.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/ui/NativeViewHost.h"
#include "os/notify/NotificationCenter.h"
#include "os/ui/Keyboard.h"
#include "os/ui/TextInput.h"
#include "os/ui/UserInterface.h"

namespace engine {

namespace ui = os::ui;

namespace {

constexpr float kFieldBarHeight = 40.0f;
constexpr float kViewBarHeight = 120.0f;
constexpr float kButtonWidth = 60.0f;
constexpr float kButtonHeight = 38.0f;

void textChanged(ui::TextInput& box);
void buttonTapped(ui::Button&);

// The keyboard observer; its address identifies its registrations with the notification centre.
struct KeyboardEventHandler {
    void keyboardWillShow(const os::Notification& notification);
    void keyboardWillHide(const os::Notification&) {
        EditBox::completeAndHide();
        EditBox::hide();
    }
};

class TextFieldDelegate final : public ui::TextFieldDelegate {
public:
    bool textFieldShouldReturn(ui::TextField&) override {
        EditBox::completeAndHide();
        return true;
    }
};

class TextViewDelegate final : public ui::TextViewDelegate {
public:
    void textViewDidChange(ui::TextView& view) override { textChanged(view); }
};

// The process-wide state of the box, made on first need and kept until the process ends.
struct EditBoxState {
    int32_t maxLength = 2147483647;
    bool multiple = false;
    bool confirmHold = false;

    std::unique_ptr<ui::TextField> textField;
    std::unique_ptr<ui::Button> textFieldButton;
    TextFieldDelegate textFieldDelegate;
    std::unique_ptr<ui::TextView> textView;
    std::unique_ptr<ui::Button> textViewButton;
    TextViewDelegate textViewDelegate;

    KeyboardEventHandler keyboardHandler;
    const ui::Color buttonColor{31.0f / 255.0f, 160.0f / 255.0f, 20.0f / 255.0f, 0.8f};

    // jsb.onTextInput once it was found; undefined until then and after every engine cleanup.
    se::Value onTextInput;
};

EditBoxState& state() {
    static auto* instance = new EditBoxState();  // lives until the process ends
    return *instance;
}

// The box of the current kind; null before it was first made.
ui::TextInput* currentBox() {
    EditBoxState& s = state();
    return s.multiple ? static_cast<ui::TextInput*>(s.textView.get()) : s.textField.get();
}

float barHeight() { return state().multiple ? kViewBarHeight : kFieldBarHeight; }

// The GL view's frame without the left safe-area inset; a zero rectangle without a GL view.
ui::Rect area() {
    GLView* view = nativeViewHost();
    if (!view) return ui::Rect{};
    const GLView::Frame& frame = view->frame();
    const float left = Device::getSafeAreaEdge().y;
    return ui::Rect{frame.x + left, frame.y, frame.width - left, frame.height};
}

// The box's frame when the keyboard's top is `keyboardHeight` above the bottom of the view.
ui::Rect barFrame(float keyboardHeight) {
    const ui::Rect a = area();
    return ui::Rect{a.x, a.height - barHeight() - keyboardHeight, a.width, barHeight()};
}

// Puts the box at `frame`; a text view's confirm button stays at its right end.
void placeBox(ui::TextInput* box, const ui::Rect& frame) {
    box->setFrame(frame);
    EditBoxState& s = state();
    if (box == s.textView.get() && s.textViewButton)
        s.textViewButton->setFrame(ui::Rect{frame.width - kButtonWidth, 0.0f, kButtonWidth, kButtonHeight});
}

void KeyboardEventHandler::keyboardWillShow(const os::Notification& notification) {
    ui::TextInput* box = currentBox();
    if (!box) return;
    placeBox(box, barFrame(ui::Keyboard::endFrame(notification.userInfo).height));
}

std::unique_ptr<ui::Button> makeConfirmButton(const std::string& title) {
    auto button = std::make_unique<ui::Button>(ui::Button::Type::System);
    button->setTouchUpInsideAction(buttonTapped);
    button->setFrame(ui::Rect{0.0f, 0.0f, kButtonWidth, kButtonHeight});
    button->setBackgroundColor(state().buttonColor);
    button->setTitle(title);
    button->setTitleColor(ui::Color::white());
    return button;
}

void applyConfirmType(ui::TextField& field, const std::string& confirmType) {
    static const struct {
        const char* name;
        ui::ReturnKeyType key;
    } kReturnKeys[] = {{"done", ui::ReturnKeyType::Done},
                       {"next", ui::ReturnKeyType::Next},
                       {"search", ui::ReturnKeyType::Search},
                       {"go", ui::ReturnKeyType::Go},
                       {"send", ui::ReturnKeyType::Send}};
    for (const auto& row : kReturnKeys)
        if (confirmType == row.name) field.setReturnKeyType(row.key);
}

void applyInputType(ui::TextField& field, const std::string& inputType) {
    static const struct {
        const char* name;
        ui::KeyboardType keyboard;
    } kKeyboards[] = {{"password", ui::KeyboardType::Default},
                      {"email", ui::KeyboardType::EmailAddress},
                      {"number", ui::KeyboardType::DecimalPad},
                      {"url", ui::KeyboardType::URL},
                      {"text", ui::KeyboardType::Default}};
    field.setSecureTextEntry(inputType == "password");
    for (const auto& row : kKeyboards)
        if (inputType == row.name) field.setKeyboardType(row.keyboard);
}

// The confirm button's title: the app's translation of the confirm type, else the type itself.
std::string confirmTitle(const std::string& confirmType) { return os::ui::localizedString(confirmType); }

void sendTextInputEvent(const char* eventName, const std::string& text) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // No engine, or one whose teardown began (a view that held the keyboard goes with the script
    // objects and hides the box): the scripts hear nothing then.
    se::Object* global = engine->isValid() && !engine->isInCleanup() ? engine->getGlobalObject() : nullptr;
    if (!global) return;
    se::EngineHandleScope scope;
    EditBoxState& s = state();
    if (s.onTextInput.isUndefined()) {
        se::Value jsb;
        se::Value function;
        if (global->getProperty("jsb", &jsb) && jsb.isObject() &&
            jsb.toObject()->getProperty("onTextInput", &function) && function.isObject() &&
            function.toObject()->isFunction()) {
            s.onTextInput = function;
            engine->addBeforeCleanupHook([] { state().onTextInput.setUndefined(); });
        }
    }
    if (s.onTextInput.isUndefined()) {
        log("EditBox: jsb.onTextInput is not a function; the \"%s\" event goes nowhere", eventName);
        return;
    }
    se::ValueArray args{se::Value(eventName), se::Value(text)};
    s.onTextInput.toObject()->call(args, nullptr);
}

void textChanged(ui::TextInput& box) {
    // An input method is composing: the limit waits until the composition ends.
    if (box.hasMarkedText()) return;
    const std::u16string& text = box.utf16Text();
    const auto limit = static_cast<uint32_t>(state().maxLength);  // a negative limit never cuts
    if (text.size() > limit) {
        // Never inside a character: one made of several units at the limit goes whole. The caret
        // stays where typing left it (at the new end when it was in the part cut off).
        const ui::TextRange character = ui::composedCharacterRange(text, limit);
        const size_t caret = box.caret();
        box.setText(text.substr(0, character.location));
        box.setCaret(caret);
    }
    sendTextInputEvent("input", box.text());
}

void buttonTapped(ui::Button&) {
    ui::TextInput* box = currentBox();
    sendTextInputEvent("confirm", box ? box->text() : std::string());
    if (!state().confirmHold) EditBox::completeAndHide();
}

ui::TextInput* prepareTextView(const EditBoxShowInfo& info, const ui::Rect& frame) {
    EditBoxState& s = state();
    if (!s.textView) {
        s.textView = std::make_unique<ui::TextView>();
        s.textView->setFrame(frame);
        s.textView->setTextColor(ui::Color::black());
        s.textView->setBackgroundColor(ui::Color::white());
        s.textView->setDelegate(&s.textViewDelegate);
        // The confirm button lies over the view's top right corner: the lines stay left of it.
        ui::EdgeInsets insets = s.textView->textContainerInset();
        insets.right += kButtonWidth;
        s.textView->setTextContainerInset(insets);
        s.textViewButton = makeConfirmButton(info.confirmType);
        s.textView->addSubview(s.textViewButton.get());
    }
    // The button at the right end of the view as wide as it is now (the GL view may have been
    // resized since).
    placeBox(s.textView.get(), frame);
    s.textView->setText(info.defaultValue);
    s.textViewButton->setTitle(confirmTitle(info.confirmType));
    return s.textView.get();
}

ui::TextInput* prepareTextField(const EditBoxShowInfo& info, const ui::Rect& frame) {
    EditBoxState& s = state();
    if (!s.textField) {
        s.textField = std::make_unique<ui::TextField>();
        s.textField->setFrame(frame);
        s.textField->setTextColor(ui::Color::black());
        s.textField->setBackgroundColor(ui::Color::white());
        s.textField->setBorderStyle(ui::BorderStyle::Line);
        s.textField->setDelegate(&s.textFieldDelegate);
        s.textFieldButton = makeConfirmButton(info.confirmType);
        s.textField->setRightView(s.textFieldButton.get());
        s.textField->setRightViewMode(ui::TextField::ViewMode::Always);
        s.textField->setEditingChangedAction([](ui::TextField& field) { textChanged(field); });
    }
    s.textField->setFrame(frame);
    applyConfirmType(*s.textField, info.confirmType);
    applyInputType(*s.textField, info.inputType);
    s.textField->setText(info.defaultValue);
    s.textFieldButton->setTitle(confirmTitle(info.confirmType));
    return s.textField.get();
}

}  // namespace

void EditBox::show(const ShowInfo& info) {
    EditBoxState& s = state();
    s.maxLength = info.maxLength;
    s.multiple = info.multiple;
    s.confirmHold = info.confirmHold;

    GLView* glView = nativeViewHost();
    ui::View* parent = nativeViewParent();
    if (!glView || !parent) {
        log("EditBox: there is no GL view to show the box over");
        return;
    }
    glView->setPreventTouchEvent(true);
    glView->setPreventedTouchHandler(&EditBox::completeAndHide);

    // One registration however often the box is shown: a second one would double every event.
    os::NotificationCenter& center = os::NotificationCenter::defaultCenter();
    center.removeObserver(&s.keyboardHandler);
    center.addObserver(&s.keyboardHandler, os::notification::kKeyboardWillShow,
                       os::NotificationCenter::InfoObserver(
                           [](const os::Notification& n) { state().keyboardHandler.keyboardWillShow(n); }));
    center.addObserver(&s.keyboardHandler, os::notification::kKeyboardWillHide,
                       os::NotificationCenter::InfoObserver(
                           [](const os::Notification& n) { state().keyboardHandler.keyboardWillHide(n); }));

    const ui::Rect frame = barFrame(0.0f);
    ui::TextInput* box = s.multiple ? prepareTextView(info, frame) : prepareTextField(info, frame);
    // The other kind stays made but leaves the screen.
    ui::TextInput* other = s.multiple ? static_cast<ui::TextInput*>(s.textField.get()) : s.textView.get();
    if (other) other->removeFromSuperview();

    parent->addSubview(box);
    // The keyboard is already up for a box shown again: no new notification comes, so the box goes
    // above it now.
    if (box->isFirstResponder() && ui::Keyboard::shared().isVisible())
        placeBox(box, barFrame(ui::Keyboard::shared().frame().height));
    box->becomeFirstResponder();
}

void EditBox::hide() {
    EditBoxState& s = state();
    os::NotificationCenter::defaultCenter().removeObserver(&s.keyboardHandler);
    if (ui::TextInput* box = currentBox()) {
        box->removeFromSuperview();
        box->resignFirstResponder();
    }
    if (GLView* glView = nativeViewHost()) glView->setPreventTouchEvent(false);
}

void EditBox::updateRect(int32_t, int32_t, int32_t, int32_t) {}

void EditBox::completeAndHide() {
    ui::TextInput* box = currentBox();
    sendTextInputEvent("complete", box ? box->text() : std::string());
    hide();
}

}  // namespace engine
