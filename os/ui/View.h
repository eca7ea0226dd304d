#pragma once

// Views laid over the game: a rectangle in points in its superview's coordinate space, hidden or
// shown, opaque or not, with a background colour, subviews, and the first-responder role (the one
// view that receives the keyboard). Main thread only.
//
// A superview does not own its subviews: whoever made a view keeps it, and a view that goes away
// leaves its superview and lets go of its own subviews.
//
// What a view shows is its background colour with, in front of it, the picture its contents give;
// the GL view's compositor lays the visible views over the game's frame before each present.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/touch/Touch.h"

namespace engine {
namespace os {
namespace ui {

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

struct Color {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 0.0f;

    static Color clear() { return Color{}; }
    static Color white() { return Color{1.0f, 1.0f, 1.0f, 1.0f}; }
    static Color black() { return Color{0.0f, 0.0f, 0.0f, 1.0f}; }
    bool operator==(const Color& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
};

// Pixels a view shows: premultiplied BGRA (cairo's ARGB32 byte order here), rows top first, no
// padding between rows.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// A view's picture and where it lies, in points of the view's own coordinates (the part outside
// the view's bounds is cut). No picture: the view shows its background colour alone.
struct ViewContents {
    std::shared_ptr<const Picture> picture;
    Rect rect;
};

// One finger on a view: the finger's number (the same from its begin to its end or cancel) and
// where it is, in the view's own points (origin at the view's top left; outside its bounds once the
// finger has moved off it), and what it came down as.
struct ViewTouch {
    int finger = 0;
    float x = 0.0f;
    float y = 0.0f;
    TouchPress press{};
};

// The keys a view's keyboard handling knows by name. What a key types (letters, digits, a space)
// comes as text instead (insertText), unless a modifier other than Shift makes it a shortcut.
enum class Key { BackSpace, Delete, Return, Tab, Escape, Left, Right, Up, Down, Home, End, Insert, PageUp, PageDown };

// The modifier keys held with a key, as bits.
enum KeyModifier : unsigned { kShiftKey = 1u << 0, kControlKey = 1u << 1, kAltKey = 1u << 2, kSuperKey = 1u << 3 };

// A key pressed with the modifiers held: a key known by name, or a shortcut, a key that types
// `character` pressed with Control, Alt or Super (its character unshifted: a lower-case letter).
struct KeyStroke {
    // A key known by name (alone unless modifiers are given).
    KeyStroke(Key named, unsigned held = 0) : key(named), modifiers(held) {}
    static KeyStroke shortcut(char32_t typed, unsigned held) {
        KeyStroke press(Key::Return, held);
        press.character = typed;
        return press;
    }

    Key key;                 // when character is 0
    char32_t character = 0;  // not 0: a shortcut
    unsigned modifiers = 0;

    // Whether it is that key, or that shortcut, with exactly those modifiers.
    bool is(Key named, unsigned held) const { return character == 0 && key == named && modifiers == held; }
    bool is(char32_t typed, unsigned held) const { return character == typed && modifiers == held; }
    // The keys of the edit commands, in a text input as in a page: Ctrl+C and Ctrl+Insert copy,
    // Ctrl+X and Shift+Delete cut, Ctrl+V and Shift+Insert paste.
    bool isCopy() const { return is(U'c', kControlKey) || is(Key::Insert, kControlKey); }
    bool isCut() const { return is(U'x', kControlKey) || is(Key::Delete, kShiftKey); }
    bool isPaste() const { return is(U'v', kControlKey) || is(Key::Insert, kShiftKey); }
};

class View {
public:
    View() = default;
    explicit View(const Rect& frame) : _frame(frame) {}
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const Rect& frame() const { return _frame; }
    virtual void setFrame(const Rect& frame) { _frame = frame; }
    bool isHidden() const { return _hidden; }
    virtual void setHidden(bool hidden) { _hidden = hidden; }
    bool isOpaque() const { return _opaque; }
    virtual void setOpaque(bool opaque) { _opaque = opaque; }
    const Color& backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(const Color& color) { _backgroundColor = color; }

    // Adds `view` on top of the other subviews (taking it from its former superview first).
    void addSubview(View* view);
    void removeFromSuperview();
    View* superview() const { return _superview; }
    const std::vector<View*>& subviews() const { return _subviews; }
    // Whether the view is this one or lies under it.
    bool isDescendantOf(const View* view) const;

    // What the view shows in front of its background, drawn for `scale` pixels per point. Asked on
    // the main thread before each present while the view and its superviews are shown; the same
    // picture object again means nothing changed.
    virtual ViewContents contents(float scale) { return ViewContents(); }
    // Whether a new picture of the view is on its way (a page's snapshot being taken), which the
    // next composition after it arrives would show.
    virtual bool contentsPending() const { return false; }

    // Touches. A finger that begins on a shown view that takes touches (and on no subview of it that
    // takes them) goes to that view, never to what lies under it; its later moves, its end or cancel
    // go to the same view. Views that do not take touches let fingers through. Points are the
    // view's own.
    virtual bool takesTouches() const { return false; }
    virtual void touchBegan(const ViewTouch& touch) {}
    virtual void touchMoved(const ViewTouch& touch) {}
    virtual void touchEnded(const ViewTouch& touch) {}
    virtual void touchCancelled(const ViewTouch& touch) {}
    // The wheel (or a scrolling gesture) over the view at (x, y), its own points, by (deltaX,
    // deltaY) points (positive: towards the content's end). Answers whether the view used it.
    virtual bool scrollBy(float x, float y, float deltaX, float deltaY) { return false; }
    // The frontmost shown view at (x, y), in this view's points, that takes touches: a subview's
    // (later subviews first), else this view when it takes them; null when none does or the point
    // lies outside this view.
    View* hitTest(float x, float y);

    // Keyboard input, sent to the first responder. Text typed (or committed by an input method); the
    // input method's composition in progress, shown in place and replaced by the next one; the
    // composition kept as typed text; and the keys known by name and the shortcuts, with their
    // modifiers. Each answers whether the view took it (a view that takes no keyboard input
    // answers false).
    virtual bool insertText(const std::string& text) { return false; }
    virtual bool setMarkedText(const std::string& text) { return false; }
    virtual bool unmarkText() { return false; }
    virtual bool keyPressed(const KeyStroke& press) { return false; }
    // The desktop's middle button at (x, y), the view's own points, with the text of the X primary
    // selection: pasted there. Answers whether the view took it.
    virtual bool pasteAt(float x, float y, const std::string& text) { return false; }

    // The first responder of the process: at most one view at a time.
    static View* firstResponder();
    bool isFirstResponder() const { return firstResponder() == this; }
    // Whether the view can take the role; plain views cannot.
    virtual bool canBecomeFirstResponder() const { return false; }
    // Whether the keyboard is up while the view holds the role (text inputs).
    virtual bool wantsKeyboard() const { return false; }
    // Takes the role (the former responder resigns first). False when the view cannot.
    bool becomeFirstResponder();
    // Gives the role up. False when the view does not hold it.
    bool resignFirstResponder();

protected:
    // Called after the view took or gave up the role.
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}

private:
    Rect _frame;
    bool _hidden = false;
    bool _opaque = true;
    Color _backgroundColor;
    View* _superview = nullptr;
    std::vector<View*> _subviews;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
