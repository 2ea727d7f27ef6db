/*
 * Checks the GTK message box from three sides: the dialog as built, the blocking call answered by
 * a timer, and the bare mapping from a response to true or false. The two tests that open a box
 * need the desktop to be up first, while the mapping test works on numbers alone. msgBox makes its
 * dialog itself and hands out no pointer, so the blocking test finds the box through shownBox.
 */
#include "shell/window/msgbox.h"

#include <gtest/gtest.h>

#include "desktop.h"

namespace tolm::shell {
namespace {

using testing::pumpUntil;

// The box on screen: the mapped message dialog titled "Tolmbay".
GtkWidget* shownBox() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    // g_strcmp0 accepts the null title that an untitled dialog has.
    if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_mapped(w) &&
        g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), "Tolmbay") == 0) {
      found = w;
    }
  }
  // The caller owns the list but holds no reference on the windows in it, so the result is a
  // borrowed pointer that dies with the box.
  g_list_free(all);
  return found;
}

struct shapeCase {
  boxKind kind;
  GtkMessageType icon;
  std::vector<int> buttons;
};

TEST(MsgBox, IsAModalParentlessDialogAboveEverything) {
  ASSERT_EQ(testing::desktopError(), "");
  const std::vector<shapeCase> cases{
      {boxKind::error, GTK_MESSAGE_ERROR, {GTK_RESPONSE_OK}},
      {boxKind::info, GTK_MESSAGE_INFO, {GTK_RESPONSE_OK}},
      {boxKind::question, GTK_MESSAGE_QUESTION, {GTK_RESPONSE_YES, GTK_RESPONSE_NO}},
  };
  const std::string text = "网页「SSH 一键接入」请求读取这个私钥文件：\n\n/tmp/key\n\n允许吗？";
  for (const auto& c : cases) {
    GtkWidget* box = buildMsgBox(text, c.kind);
    GtkWindow* win = GTK_WINDOW(box);
    EXPECT_STREQ(gtk_window_get_title(win), "Tolmbay");
    EXPECT_TRUE(gtk_window_get_modal(win));
    EXPECT_EQ(gtk_window_get_transient_for(win), nullptr);
    GtkMessageType icon{};
    gchar* shown = nullptr;
    g_object_get(box, "message-type", &icon, "text", &shown, nullptr);
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(std::string(shown), text);
    g_free(shown);

    std::vector<int> buttons;
    for (int r : {GTK_RESPONSE_OK, GTK_RESPONSE_YES, GTK_RESPONSE_NO, GTK_RESPONSE_CANCEL}) {
      // Probed in a fixed order, so Yes must stand before No in the table, and an unexpected
      // Cancel would make the lists differ.
      if (gtk_dialog_get_widget_for_response(GTK_DIALOG(box), r) != nullptr) buttons.push_back(r);
    }
    EXPECT_EQ(buttons, c.buttons);

    gtk_widget_show(box);
    // The window manager sets this state only on a window it manages, hence the show and the wait.
    EXPECT_TRUE(pumpUntil([&] { return testing::wmState(box, "_NET_WM_STATE_ABOVE"); }))
        << "keep-above";
    gtk_widget_destroy(box);
  }
}

struct answerCase {
  const char* name;
  boxKind kind;
  // The button pressed, or GTK_RESPONSE_DELETE_EVENT for closing the box.
  int press;
  bool want;
};

TEST(MsgBox, AnswersTrueOnlyForYesAndOk) {
  ASSERT_EQ(testing::desktopError(), "");
  const std::vector<answerCase> cases{
      {"question, yes", boxKind::question, GTK_RESPONSE_YES, true},
      {"question, no", boxKind::question, GTK_RESPONSE_NO, false},
      {"question, closed", boxKind::question, GTK_RESPONSE_DELETE_EVENT, false},
      {"error, ok", boxKind::error, GTK_RESPONSE_OK, true},
      {"info, ok", boxKind::info, GTK_RESPONSE_OK, true},
      {"info, closed", boxKind::info, GTK_RESPONSE_DELETE_EVENT, false},
  };
  for (const auto& c : cases) {
    // The user answers once the box is on screen; msgBox waits until then.
    struct pending {
      int press;
      bool pressed = false;
    } p{c.press};
    // msgBox does not return before an answer, so the answer comes from a timer that runs inside
    // its main loop.
    const guint answer = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<pending*>(data);
          GtkWidget* box = shownBox();
          if (box == nullptr) return G_SOURCE_CONTINUE;
          // Closing sends a delete event, which GtkDialog turns into the response
          // GTK_RESPONSE_DELETE_EVENT.
          if (p->press == GTK_RESPONSE_DELETE_EVENT) {
            gtk_window_close(GTK_WINDOW(box));
          } else {
            gtk_button_clicked(
                GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), p->press)));
          }
          p->pressed = true;
          return G_SOURCE_REMOVE;
        },
        &p);
    EXPECT_EQ(msgBox("确定吗？", c.kind), c.want) << c.name;
    // A timer still alive here would later write to p after its scope has ended. One that has
    // fired is already removed, and its id must not be removed twice.
    if (!p.pressed) g_source_remove(answer);
    EXPECT_TRUE(p.pressed) << c.name;
    // The old box must be gone, or the next case's timer could answer it instead of the new one.
    EXPECT_TRUE(pumpUntil([] { return shownBox() == nullptr; })) << c.name;
  }
}

TEST(MsgBox, OnlyOkAndYesCountAsConsent) {
  for (int r : {GTK_RESPONSE_NO, GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE, GTK_RESPONSE_DELETE_EVENT,
                GTK_RESPONSE_NONE, GTK_RESPONSE_REJECT, GTK_RESPONSE_ACCEPT}) {
    EXPECT_FALSE(msgBoxAnswer(r)) << r;
  }
  EXPECT_TRUE(msgBoxAnswer(GTK_RESPONSE_OK));
  EXPECT_TRUE(msgBoxAnswer(GTK_RESPONSE_YES));
}

}  // namespace
}  // namespace tolm::shell
