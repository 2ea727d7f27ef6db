#include "shell/window/msgbox.h"

#include <gtk/gtk.h>

#include <iostream>

namespace tolm::shell {

GtkWidget* buildMsgBox(const std::string& text, boxKind kind) {
  const GtkMessageType type = kind == boxKind::error  ? GTK_MESSAGE_ERROR
                              : kind == boxKind::info ? GTK_MESSAGE_INFO
                                                      : GTK_MESSAGE_QUESTION;
  const GtkButtonsType buttons = kind == boxKind::question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Tolmbay");
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  return box;
}

bool msgBoxAnswer(int response) {
  return response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
}

bool msgBox(const std::string& text, boxKind kind) {
  // Without a display (the window could not be made either) the text still
  // reaches the user.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "Tolmbay: " << text << '\n';
    return false;
  }
  GtkWidget* box = buildMsgBox(text, kind);
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return msgBoxAnswer(response);
}

}  // namespace tolm::shell
