/*
 * Holds the window's look as one Qt style sheet. Dark blue marks the menu bar and buttons, with a
 * lighter shade under the mouse, and bright blue marks selected rows, selected menu items and
 * progress.
 */
#include "main_style_sheet.h"

// The selectors name widget types, and Qt matches subclasses too, so the rule for selected
// QListWidget items also reaches PhotoListWidget.
QString mainStyleSheet()
{
    // Everything up to the closing bracket and quote is style sheet text, including the notes
    // between the rules. Of two rules that are equally specific the later one wins, so the
    // disabled button's rule has to stay below the hover rule.
    return QStringLiteral(R"(
        QMainWindow { background: #f5f6fa; }
        
        /* Menu Bar Styling */
        QMenuBar {
            background: #2c3e50;
            color: white;
            padding: 4px;
            font-weight: bold;
        }
        QMenuBar::item {
            background: transparent;
            padding: 6px 12px;
            margin: 0px;
            spacing: 8px;
        }
        QMenuBar::item:selected {
            background: #34495e;
        }
        
        /* Menu Styling */
        QMenu {
            background-color: white;
            border: 1px solid #bdc3c7;
            border-radius: 4px;
            padding: 5px;
            margin: 0px;
        }
        QMenu::item {
            padding: 8px 30px 8px 25px;
            margin: 2px;
            border-radius: 3px;
        }
        QMenu::item:selected {
            background-color: #3498db;
            color: white;
        }
        QMenu::separator {
            height: 1px;
            background: #bdc3c7;
            margin: 5px 10px;
        }
        
        QPushButton {
            background: #2c3e50;
            color: white;
            border: none;
            border-radius: 5px;
            padding: 8px;
            font-weight: bold;
        }
        QPushButton:hover {
            background: #34495e;
        }
        QPushButton:disabled {
            background: #95a5a6;
        }
        QProgressBar::chunk {
            background: #3498db;
        }
        QListWidget::item:selected {
            background: #3498db;
            color: white;
        }
        QSplitter::handle {
            background: #bdc3c7;
        }
        QComboBox, QSpinBox {
            padding: 5px;
            border: 1px solid #bdc3c7;
            border-radius: 3px;
        }
    )");
}
