// Fingers on the screen through the GL view's touch input: a finger that comes down on a shown
// native view that takes touches goes to that view (the frontmost, in its own points) for its whole
// life and never to the game; the others reach the game in the GL view's points. A view that leaves
// the screen under a finger hears no more of it, nor does the game. The edit box: its button and
// its text take their taps; a finger coming down on the game closes it instead of reaching the game.
// A real page takes a tap on its button.

#include <gmock/gmock.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "os/files/PlatformFiles.h"
#include "os/touch/Touch.h"
#include "os/ui/Keyboard.h"
#include "os/ui/TextInput.h"
#include "os/ui/TouchDispatcher.h"
#include "os/ui/WebContentView.h"
#include "tests/ui/support/ViewScriptFixture.h"
#include "tests/ui/support/ViewTestSupport.h"

using engine::TouchEvent;
using engine::os::Touch;
using engine::os::TouchReceiver;
using engine::os::TouchSet;
using engine::os::ui::Button;
using engine::os::ui::Keyboard;
using engine::os::ui::Rect;
using engine::os::ui::TextField;
using engine::os::ui::TextInput;
using engine::os::ui::TextView;
using engine::os::ui::View;
using engine::os::ui::ViewTouch;
using engine::os::ui::WebContentView;
using testing::ElementsAre;

namespace {

// A view that takes touches and writes what it hears into a shared log: "<name> began <x>,<y>".
class RecordingView : public View {
public:
    RecordingView(const std::string& name, const Rect& frame, std::vector<std::string>* log)
        : View(frame), _name(name), _log(log) {}
    bool takesTouches() const override { return true; }
    void touchBegan(const ViewTouch& t) override { record("began", t); }
    void touchMoved(const ViewTouch& t) override { record("moved", t); }
    void touchEnded(const ViewTouch& t) override { record("ended", t); }
    void touchCancelled(const ViewTouch& t) override { record("cancelled", t); }
    std::vector<int> fingers;

private:
    void record(const char* what, const ViewTouch& t) {
        std::ostringstream line;
        line << _name << " " << what << " " << t.x << "," << t.y;
        _log->push_back(line.str());
        fingers.push_back(t.finger);
    }
    std::string _name;
    std::vector<std::string>* _log;
};

class TouchRoutingTest : public viewtest::ViewScriptTest {
protected:
    TouchReceiver& screen() { return app->getView()->touchInput(); }

    // What the game heard: "<begin|move|end|cancel> <id>:<x>,<y> ...".
    std::vector<std::string> game() const {
        static const char* const kTypes[] = {"begin", "move", "end", "cancel"};
        std::vector<std::string> lines;
        for (const TouchEvent& event : bridge.touches) {
            std::ostringstream line;
            line << kTypes[static_cast<int>(event.type)];
            for (const auto& t : event.touches) line << " " << t.id << ":" << t.x << "," << t.y;
            lines.push_back(line.str());
        }
        return lines;
    }

    // A finger down at (x, y), moved by (dx, dy), then lifted there.
    void drag(float x, float y, float dx, float dy) {
        Touch finger{x, y};
        screen().touchesBegan({&finger});
        finger.x += dx;
        finger.y += dy;
        screen().touchesMoved({&finger});
        screen().touchesEnded({&finger});
    }
    void tap(float x, float y) { drag(x, y, 0, 0); }

    // The middle of `view` in the GL view's points.
    static void middle(const View* view, float* x, float* y) {
        *x = view->frame().width / 2;
        *y = view->frame().height / 2;
        for (const View* v = view; v && v->superview(); v = v->superview()) {
            *x += v->frame().x;
            *y += v->frame().y;
        }
    }
};

}  // namespace

TEST_F(TouchRoutingTest, AFingerGoesToTheFrontmostViewThatTakesTouchesElseToTheGame) {
    std::vector<std::string> log;
    View& overlay = app->getView()->overlay();
    RecordingView back("back", Rect{60, 20, 100, 50}, &log);
    RecordingView front("front", Rect{10, 20, 100, 50}, &log);  // over back from x 60 to 110
    View container(Rect{200, 300, 100, 100});                   // takes no touches itself
    RecordingView inner("inner", Rect{10, 10, 30, 30}, &log);
    RecordingView hidden("hidden", Rect{0, 500, 100, 100}, &log);
    View picture(Rect{0, 400, 100, 50});  // shows something, takes no touches
    hidden.setHidden(true);
    overlay.addSubview(&back);
    overlay.addSubview(&front);
    overlay.addSubview(&container);
    container.addSubview(&inner);
    overlay.addSubview(&hidden);
    overlay.addSubview(&picture);

    const struct {
        const char* name;
        float x, y;
        std::vector<std::string> view;  // what the views heard
        std::vector<std::string> game;  // what the game heard
    } cases[] = {
        {"a view alone", 20, 30, {"front began 10,10", "front moved 15,80", "front ended 15,80"}, {}},
        {"the later of two views", 80, 30, {"front began 70,10", "front moved 75,80", "front ended 75,80"}, {}},
        {"the uncovered part of the earlier one", 150, 30,
         {"back began 90,10", "back moved 95,80", "back ended 95,80"}, {}},
        {"a view inside one that takes nothing", 215, 315,
         {"inner began 5,5", "inner moved 10,75", "inner ended 10,75"}, {}},
        {"beside it, in the container", 250, 350, {}, {"begin 0:250,350", "move 0:255,420", "end 0:255,420"}},
        {"a hidden view", 50, 550, {}, {"begin 0:50,550", "move 0:55,620", "end 0:55,620"}},
        {"a view that takes no touches", 50, 420, {}, {"begin 0:50,420", "move 0:55,490", "end 0:55,490"}},
        {"no view at all", 300, 100, {}, {"begin 0:300,100", "move 0:305,170", "end 0:305,170"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        bridge.touches.clear();
        drag(c.x, c.y, 5, 70);  // the move leaves the view the finger came down on
        EXPECT_EQ(log, c.view);
        EXPECT_EQ(game(), c.game);
        EXPECT_EQ(app->getView()->touchIds(), 0u);
    }
}

TEST_F(TouchRoutingTest, FingersOfOneSetGoEachTheirWayAndAViewThatLeavesHearsNoMore) {
    std::vector<std::string> log;
    View& overlay = app->getView()->overlay();
    auto view = std::make_unique<RecordingView>("view", Rect{0, 0, 100, 100}, &log);
    overlay.addSubview(view.get());
    app->getView()->setMultipleTouchEnabled(true);

    // Two fingers down together, one on the view and one on the game; then a third on the view.
    Touch onView{10, 10}, onGame{200, 200}, second{20, 20};
    screen().touchesBegan({&onView, &onGame});
    screen().touchesBegan({&second});
    onView.x = 150;  // off the view: still the view's
    onGame.x = 50;   // over the view: still the game's
    screen().touchesMoved({&onView, &onGame, &second});
    EXPECT_THAT(log, ElementsAre("view began 10,10", "view began 20,20", "view moved 150,10", "view moved 20,20"));
    ASSERT_EQ(view->fingers.size(), 4u);
    EXPECT_NE(view->fingers[0], view->fingers[1]);  // two fingers, told apart
    EXPECT_EQ(view->fingers[0], view->fingers[2]);
    EXPECT_EQ(view->fingers[1], view->fingers[3]);
    EXPECT_THAT(game(), ElementsAre("begin 0:200,200", "move 0:50,200"));

    // The view leaves the screen (and goes away) under its fingers: their later steps reach no one.
    log.clear();
    view.reset();
    screen().touchesMoved({&onView, &second});
    screen().touchesEnded({&onView, &onGame});
    screen().touchesCancelled({&second});
    EXPECT_TRUE(log.empty());
    EXPECT_THAT(game(), ElementsAre("begin 0:200,200", "move 0:50,200", "end 0:50,200"));
    EXPECT_EQ(app->getView()->touchIds(), 0u);

    // Where the view was, fingers reach the game again.
    bridge.touches.clear();
    tap(10, 10);
    EXPECT_THAT(game(), ElementsAre("begin 0:10,10", "move 0:10,10", "end 0:10,10"));

    // A view taken off the screen (still there) hears no more of its finger, and what lies under
    // the views hears nothing of it either (the game's view drops fingers it never had; another
    // receiver need not).
    struct Under : TouchReceiver {
        int calls = 0;
        void touchesBegan(const TouchSet&) override { ++calls; }
        void touchesMoved(const TouchSet&) override { ++calls; }
        void touchesEnded(const TouchSet&) override { ++calls; }
        void touchesCancelled(const TouchSet&) override { ++calls; }
    } under;
    engine::os::ui::TouchDispatcher dispatcher(overlay, under);
    RecordingView leaving("leaving", Rect{0, 0, 100, 100}, &log);
    overlay.addSubview(&leaving);
    log.clear();
    for (bool cancel : {false, true}) {
        Touch finger{10, 10};
        dispatcher.touchesBegan({&finger});
        leaving.removeFromSuperview();
        dispatcher.touchesMoved({&finger});
        if (cancel) dispatcher.touchesCancelled({&finger});
        else dispatcher.touchesEnded({&finger});
        overlay.addSubview(&leaving);
    }
    EXPECT_THAT(log, ElementsAre("leaving began 10,10", "leaving began 10,10"));
    EXPECT_EQ(under.calls, 0);
    EXPECT_EQ(dispatcher.fingersOnViews(), 0u);
}

namespace {

class EditBoxRoutingTest : public TouchRoutingTest {
protected:
    void SetUp() override {
        TouchRoutingTest::SetUp();
        Keyboard::shared().setHeight(Keyboard::kDefaultHeight);
        eval("var events = []; jsb.onTextInput = function (name, text) { events.push(name + ':' + text); };");
    }
    void TearDown() override {
        eval("jsb.hideInputBox()");
        TouchRoutingTest::TearDown();
    }
    std::string events() { return evalString("events.join('|')"); }
    TextInput* box() {
        for (View* view : app->getView()->overlay().subviews())
            if (auto* input = dynamic_cast<TextInput*>(view)) return input;
        return nullptr;
    }
    Button* confirmButton() {
        TextInput* input = box();
        if (!input) return nullptr;
        if (auto* field = dynamic_cast<TextField*>(input)) return dynamic_cast<Button*>(field->rightView());
        return input->subviews().empty() ? nullptr : dynamic_cast<Button*>(input->subviews()[0]);
    }
};

}  // namespace

TEST_F(EditBoxRoutingTest, TheBoxTakesItsTapsAndAFingerOnTheGameClosesIt) {
    enum class Where { Button, Text, Game };
    const struct {
        const char* name;
        const char* options;
        Where where;
        std::string events;
        bool open;
    } cases[] = {
        {"the field's button", "multiple: false, confirmHold: false", Where::Button, "confirm:typed|complete:typed",
         false},
        {"the field's button, held", "multiple: false, confirmHold: true", Where::Button, "confirm:typed", true},
        {"the view's button", "multiple: true, confirmHold: false", Where::Button, "confirm:typed|complete:typed",
         false},
        {"the field's text", "multiple: false", Where::Text, "", true},
        {"the view's text", "multiple: true", Where::Text, "", true},
        {"the game, field open", "multiple: false", Where::Game, "complete:typed", false},
        {"the game, view open", "multiple: true", Where::Game, "complete:typed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eval("events = []");
        bridge.touches.clear();
        eval(std::string("jsb.showInputBox({defaultValue: 'typed', maxLength: 9, ") + c.options + "})");
        ASSERT_NE(box(), nullptr);
        ASSERT_NE(confirmButton(), nullptr);
        float x = 0, y = 0;
        if (c.where == Where::Button) {
            middle(confirmButton(), &x, &y);
        } else if (c.where == Where::Text) {
            middle(box(), &x, &y);
            x = box()->frame().x + 4;  // the start of the text, clear of the button
        } else {
            x = 100;
            y = 100;
        }
        // Moved a little, as a real tap is.
        drag(x, y, 1, 1);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(box() != nullptr, c.open);
        EXPECT_EQ(game(), std::vector<std::string>{});  // nothing reached the game, nor did the finger's end
        EXPECT_EQ(app->getView()->touchIds(), 0u);
        eval("jsb.hideInputBox()");
    }

    // Closed: the game hears fingers again, in its points.
    bridge.touches.clear();
    tap(100, 120);
    EXPECT_THAT(game(), ElementsAre("begin 0:100,120", "move 0:100,120", "end 0:100,120"));
}

TEST_F(TouchRoutingTest, APageTakesATapOnItsButton) {
    tree.write("pages/tap.html",
               "<body style='margin:0'><button style='position:absolute;left:0;top:60px;width:100px;"
               "height:40px' onclick=\"location.href = 'testkey://pressed'\">press</button></body>");
    eval("var events = []; var w = jsb.WebView.create(); w.setJavascriptInterfaceScheme('testkey');"
         "w.setOnDidFinishLoading(function (v, url) { events.push('finish'); });"
         "w.setOnDidFailLoading(function (v, url) { events.push('fail'); });"
         "w.setOnJSCallback(function (v, url) { events.push('js ' + url); });"
         // 600 pixels at scale 3: 200 points, from (10, 30) in points.
         "w.setFrame(30, 90, 600, 600); w.setVisible(true); w.loadFile('pages/tap.html');");
    ASSERT_TRUE(viewtest::runUntil([&] { return evalString("events.join('|')") != ""; }));
    ASSERT_EQ(evalString("events.join('|')"), "finish");
    eval("events = []");
    tap(10 + 20, 30 + 80);  // the button, in the GL view's points
    EXPECT_TRUE(viewtest::runUntil([&] { return evalString("events.join('|')") != ""; }));
    EXPECT_EQ(evalString("events.join('|')"), "js testkey://pressed");
    EXPECT_TRUE(bridge.touches.empty());
    // Beside the page, the game has the finger.
    tap(5, 5);
    EXPECT_THAT(game(), ElementsAre("begin 0:5,5", "move 0:5,5", "end 0:5,5"));
}
