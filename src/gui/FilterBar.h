#pragma once

#include "FilterQuery.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace bm::gui {

class DateBox;

// The main window's filter bar: "Filter :", the field list, the operator, the start and end
// values (text inputs, or date inputs for a date field, in the same place), Apply and Clear.
// It holds what the user sets up and reports the requests by signals: Apply, Enter in a value
// input, and Clear or Escape anywhere in the bar. Picking an operator enables the value inputs it
// needs; picking a field is reported (fieldPicked), since the input mode follows the column's
// type, which the window knows. The bar lays itself out for the window's width on one row, or on
// two where one does not fit (arrange).
class FilterBar : public QWidget
{
    Q_OBJECT
public:
    explicit FilterBar(QWidget *parent);

    // A control on the bar's rows, with its gap and widths as designed.
    struct Item
    {
        QWidget *widget;
        int gap;     // before the item
        int natural; // designed width
        int least;   // narrowest usable width
        int height;
    };
    // The controls of the window that stand before "Filter :" on the bar's first row (the menu
    // buttons), in the bar's parent: laid out with the bar and shrunk with it.
    void setLeading(const QList<Item> &items) { m_leading = items; }

    // How the bar is laid out for a window's width.
    struct Fit
    {
        bool twoRows = false; // the values wrapped onto a second row
        bool beside = false;  // there is room at the right for what stands beside the bar
    };
    // Lays the leading controls and the bar out across a window `width` wide, from x `left` on,
    // with `beside` pixels kept free at the right where the bar fits beside them at its designed
    // widths. One row when the bar fits (at its designed widths, or shrunk down to its narrowest
    // widths without what stands beside); two rows otherwise, the values under the field where
    // they fit there, else under the first leading control. The bar spans the window's width
    // from its place and is as high as its rows.
    Fit arrange(int width, int left, int beside);

    // Fills the bar's part of `state`: the field, the operator, the input mode and the values
    // with their enabled states.
    void readInto(bm::FilterState &state) const;
    // The selected field; empty when none is.
    QString field() const;
    QString fieldAt(int index) const;
    // The field list: the columns of the table shown. The field selected stays selected where
    // the list still has it.
    void setFields(const QStringList &names);
    // Nothing selected, the values empty, text mode, every input enabled.
    void clear();

    // The field list position the input mode was last set for (-1 when none).
    int modeField() const { return m_fieldPos; }
    // Sets the input mode for the field at `index` (date inputs for a date field, whose calendar
    // opens on `calendarStart` while empty) and moves the focus on from the field list.
    void setInputMode(int index, bool dateMode, const QDate &calendarStart);

    // Shows dates typed in another form in the grid's form, before they are read.
    void tidyDates();

    // The focus is in the bar.
    bool holdsFocus() const;
    // The focus goes back to the bar's control that had it last (the field list at first).
    void takeFocus();
    // Where the focus goes after the bar: the next control in tab order after Clear, and where
    // picking a field or an operator moves the focus when no value input can take it.
    void setNextArea(QWidget *next);

Q_SIGNALS:
    // Apply, or Enter in a value input.
    void applyRequested();
    // Clear, or Escape in the bar.
    void clearRequested();
    // The user picked the field at `index` from the field list.
    void fieldPicked(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildFieldInputs();
    void buildValueInputs();
    void buildButtons();
    void cmbOperatorChange(int index);
    void setDateMode(bool dateMode);
    void setPairsEnabled(bool start, bool end);
    void focusNextAfter(QWidget *widget);

    QLabel *lblFilter = nullptr;
    QComboBox *cmbFilter = nullptr;
    QComboBox *cmbOperator = nullptr;
    QLineEdit *edtStart = nullptr;
    DateBox *deStart = nullptr;
    QLabel *lblAnd = nullptr;
    QLineEdit *edtEnd = nullptr;
    DateBox *deEnd = nullptr;
    QPushButton *btnApply = nullptr;
    QPushButton *btnClear = nullptr;
    QPointer<QWidget> m_next;        // the control after the bar
    QPointer<QWidget> m_filterFocus; // the bar's control that had the focus last
    QList<Item> m_leading;
    bool m_dateMode = false;
    int m_fieldPos = -1;
};

} // namespace bm::gui
