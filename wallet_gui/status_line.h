// The window's status line: a label that assistive technology knows as the
// window's status bar, so that a screen reader's "read the status bar" reads
// it, and its changes are announced as its name changing. Interface thread
// only.
#pragma once

class QLabel;
class QWidget;

namespace gui {

// The status line (object name "status"), empty, in parent.
QLabel* status_line(QWidget* parent);

}  // namespace gui
