// The desktop's message box: a modal GTK message dialog with no parent,
// above every window, titled "Tolmbay".
//
// Thread safety: UI thread only (the thread that runs GTK).
#pragma once

#include <string>

#include "shell/host/uihost.h"

struct _GtkWidget;
using GtkWidget = struct _GtkWidget;

namespace tolm::shell {

// Builds the dialog for `text` and `kind` without showing it: an error or
// information icon with OK, or a question icon with Yes and No. Its response
// is GTK_RESPONSE_OK, GTK_RESPONSE_YES or GTK_RESPONSE_NO. The caller owns
// it and destroys it with gtk_widget_destroy.
GtkWidget* buildMsgBox(const std::string& text, boxKind kind);

// Whether a dialog response counts as consent: OK and Yes do.
bool msgBoxAnswer(int response);

// Shows the box, waits for an answer and answers msgBoxAnswer of it. Fits
// msgBoxFn.
bool msgBox(const std::string& text, boxKind kind);

}  // namespace tolm::shell
