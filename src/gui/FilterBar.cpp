#include "FilterBar.h"

#include "DateBox.h"
#include "StoredDate.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include <algorithm>

namespace bm::gui {

using namespace Qt::StringLiterals;

namespace {

// Turns typed letters into capitals as they are typed.
class UpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

// The rows' tops within the bar, and the height of a row.
constexpr int kFirstRow = 0;
constexpr int kSecondRow = 29;
constexpr int kRowHeight = 25;

} // namespace

FilterBar::FilterBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"filterBar"_s);
    buildFieldInputs();
    buildValueInputs();
    buildButtons();

    // Keyboard order: the field, the operator, the values, the buttons last.
    setTabOrder(cmbFilter, cmbOperator);
    setTabOrder(cmbOperator, edtStart);
    setTabOrder(edtStart, edtEnd);
    setTabOrder(edtEnd, deStart);
    setTabOrder(deStart, deEnd);
    setTabOrder(deEnd, btnApply);
    setTabOrder(btnApply, btnClear);

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && isAncestorOf(now))
            m_filterFocus = now;
    });
}

void FilterBar::buildFieldInputs()
{
    // "Fil&ter :": Alt+T goes to the field list.
    lblFilter = new QLabel(u"Fil&ter :"_s, this);

    cmbFilter = new QComboBox(this);
    cmbFilter->setObjectName(u"cmbFilter"_s);
    cmbFilter->setMaxVisibleItems(25);
    cmbFilter->setToolTip(u"The column to filter on (Alt+T; Ctrl+Tab or F6 goes to the grid and "
                          "back)"_s);
    lblFilter->setBuddy(cmbFilter);
    connect(cmbFilter, &QComboBox::activated, this, &FilterBar::fieldPicked);

    cmbOperator = new QComboBox(this);
    cmbOperator->setObjectName(u"cmbOperator"_s);
    cmbOperator->setMaxVisibleItems(10);
    cmbOperator->addItems(bm::operatorCaptions());
    cmbOperator->setCurrentIndex(-1);
    cmbOperator->setToolTip(u"How the column is compared with the value"_s);
    connect(cmbOperator, &QComboBox::activated, this, &FilterBar::cmbOperatorChange);
}

void FilterBar::buildValueInputs()
{
    const QString valueTip = u"The value to compare with; Enter applies the filter"_s;
    const QString dateTip
            = u"The date to compare with, typed like %1 or picked from the "
              "calendar (Alt+Down); Up and Down step a day; Enter applies the filter"_s;
    edtStart = new QLineEdit(this);
    edtStart->setObjectName(u"edtStart"_s);
    edtStart->setValidator(new UpperCaseValidator(edtStart));
    edtStart->setToolTip(valueTip);
    deStart = new DateBox(this);
    deStart->setObjectName(u"deStart"_s);
    deStart->hide();

    lblAnd = new QLabel(u"and"_s, this);
    lblAnd->setObjectName(u"lblAnd"_s);

    edtEnd = new QLineEdit(this);
    edtEnd->setObjectName(u"edtEnd"_s);
    edtEnd->setValidator(new UpperCaseValidator(edtEnd));
    edtEnd->setToolTip(u"The end value of \"Is Between\"; Enter applies the filter"_s);
    deEnd = new DateBox(this);
    deEnd->setObjectName(u"deEnd"_s);
    deEnd->hide();
    for (DateBox *box : {deStart, deEnd}) {
        box->lineEdit()->setToolTip(
                dateTip.arg(QLocale().toString(QDate(2010, 11, 19), bm::shortDateFormat())));
        connect(box, &DateBox::returnPressed, this, &FilterBar::applyRequested);
    }
    connect(edtStart, &QLineEdit::returnPressed, this, &FilterBar::applyRequested);
    connect(edtEnd, &QLineEdit::returnPressed, this, &FilterBar::applyRequested);
}

void FilterBar::buildButtons()
{
    // The buttons take the focus in their turn, and Enter or Space on them clicks them.
    btnApply = new QPushButton(u"&Apply"_s, this);
    btnApply->setObjectName(u"btnApply"_s);
    btnApply->setFocusPolicy(Qt::StrongFocus);
    btnApply->setAutoDefault(true);
    btnApply->setToolTip(u"Show the rows that meet the filter (Alt+A, or Enter in a value box)"_s);
    connect(btnApply, &QPushButton::clicked, this, &FilterBar::applyRequested);

    btnClear = new QPushButton(u"&Clear"_s, this);
    btnClear->setObjectName(u"btnClear"_s);
    btnClear->setFocusPolicy(Qt::StrongFocus);
    btnClear->setAutoDefault(true);
    btnClear->setToolTip(u"Remove the filter and show every row, ordered by RecordType (Alt+C, "
                         "or Escape in the filter bar)"_s);
    connect(btnClear, &QPushButton::clicked, this, &FilterBar::clearRequested);
}

FilterBar::Fit FilterBar::arrange(int width, int left, int beside)
{
    // The designed bar, left to right: the leading controls, "Filter :", field, operator, start,
    // "and", end, Apply, Clear, each after a fixed gap.
    QWidget *start = m_dateMode ? static_cast<QWidget *>(deStart) : edtStart;
    QWidget *end = m_dateMode ? static_cast<QWidget *>(deEnd) : edtEnd;
    QList<Item> first = m_leading;
    first << Item{lblFilter, 4, 38, 38, 21} << Item{cmbFilter, 0, 122, 104, 21}
          << Item{cmbOperator, 6, 134, 130, 21};
    const Item second[] = {{start, 6, 100, 86, 21},
                           {lblAnd, 7, 22, 22, 21},
                           {end, 2, 100, 86, 21},
                           {btnApply, 7, 50, 46, 25},
                           {btnClear, 3, 50, 46, 25}};
    auto span = [](const auto &items, bool least) {
        int sum = 0;
        for (const Item &item : items)
            sum += item.gap + (least ? item.least : item.natural);
        return sum;
    };
    const int natural = span(first, false) + span(second, false);
    const int least = span(first, true) + span(second, true);
    const int room = width - left - 4;

    Fit fit;
    fit.twoRows = least > room;
    fit.beside = !fit.twoRows && natural + beside <= room;
    const int available = fit.beside ? room - beside : room;
    // The leading controls stand in the bar's parent, as the bar does.
    auto place = [&](const auto &items, int x, int y, int spare, int shrinkable) {
        for (const Item &item : items) {
            int w = item.natural;
            if (spare < 0 && shrinkable > 0)
                // Rounded up, so the items together give up at least the pixels missing.
                w -= ((item.natural - item.least) * -spare + shrinkable - 1) / shrinkable;
            w = std::max(w, item.least);
            x += item.gap;
            QRect area(x, y + (kRowHeight - item.height) / 2, w, item.height);
            if (item.widget->parentWidget() != this)
                area.translate(pos());
            item.widget->setGeometry(area);
            x += w;
        }
        return x;
    };
    auto shrinkable = [](const auto &items) {
        int sum = 0;
        for (const Item &item : items)
            sum += item.natural - item.least;
        return sum;
    };
    if (!fit.twoRows) {
        const int spare = std::min(0, available - natural);
        const int total = shrinkable(first) + shrinkable(second);
        const int x = place(first, left, kFirstRow, spare, total);
        place(second, x, kFirstRow, spare, total);
    } else {
        place(first, left, kFirstRow, std::min(0, room - span(first, false)), shrinkable(first));
        // The values under the field where they fit there, else under the first leading control.
        const int under = lblFilter->geometry().right() + 1 - 6;
        const int x = under + span(second, true) <= width - 4 ? under : left - 6;
        place(second, x, kSecondRow, std::min(0, width - 4 - x - span(second, false)),
              shrinkable(second));
    }
    // The date inputs stand where the text inputs stand.
    edtStart->setGeometry(start->geometry());
    deStart->setGeometry(start->geometry());
    edtEnd->setGeometry(end->geometry());
    deEnd->setGeometry(end->geometry());
    resize(width - x(), (fit.twoRows ? kSecondRow : kFirstRow) + kRowHeight);
    return fit;
}

void FilterBar::readInto(bm::FilterState &s) const
{
    s.field = field();
    s.op = cmbOperator->currentIndex();
    s.dateMode = m_dateMode;
    s.startText = edtStart->text();
    s.endText = edtEnd->text();
    s.startTextEnabled = edtStart->isEnabled();
    s.endTextEnabled = edtEnd->isEnabled();
    s.startDate = deStart->date();
    s.endDate = deEnd->date();
    s.startDateText = deStart->text();
    s.endDateText = deEnd->text();
    s.startDateEnabled = deStart->isEnabled();
    s.endDateEnabled = deEnd->isEnabled();
}

QString FilterBar::field() const
{
    return cmbFilter->currentIndex() >= 0 ? cmbFilter->currentText() : QString();
}

QString FilterBar::fieldAt(int index) const
{
    return cmbFilter->itemText(index);
}

void FilterBar::setFields(const QStringList &names)
{
    const QString kept = field();
    cmbFilter->clear();
    cmbFilter->addItems(names);
    const int position = kept.isEmpty() ? -1 : cmbFilter->findText(kept, Qt::MatchFixedString);
    cmbFilter->setCurrentIndex(position);
    m_fieldPos = position;
}

void FilterBar::clear()
{
    cmbFilter->setCurrentIndex(-1);
    cmbOperator->setCurrentIndex(-1);
    m_fieldPos = -1;
    edtStart->clear();
    edtEnd->clear();
    deStart->clear();
    deEnd->clear();
    setDateMode(false);
    setPairsEnabled(true, true);
}

void FilterBar::setInputMode(int index, bool dateMode, const QDate &calendarStart)
{
    setDateMode(dateMode);
    if (dateMode) {
        // An empty date input opens its calendar on a date of the table.
        deStart->setCalendarStart(calendarStart);
        deEnd->setCalendarStart(calendarStart);
    }
    m_fieldPos = index;
    focusNextAfter(cmbFilter);
}

void FilterBar::cmbOperatorChange(int index)
{
    const bool start = index != bm::opEmpty && index != bm::opNotEmpty;
    setPairsEnabled(start, index == bm::opBetween);
    focusNextAfter(cmbOperator);
}

void FilterBar::tidyDates()
{
    deStart->tidy();
    deEnd->tidy();
}

void FilterBar::setDateMode(bool dateMode)
{
    m_dateMode = dateMode;
    edtStart->setVisible(!dateMode);
    edtEnd->setVisible(!dateMode);
    deStart->setVisible(dateMode);
    deEnd->setVisible(dateMode);
}

void FilterBar::setPairsEnabled(bool start, bool end)
{
    edtStart->setEnabled(start);
    deStart->setEnabled(start);
    edtEnd->setEnabled(end);
    deEnd->setEnabled(end);
    lblAnd->setEnabled(end);
}

void FilterBar::focusNextAfter(QWidget *widget)
{
    QList<QWidget *> order = {cmbFilter, cmbOperator, edtStart, edtEnd, deStart, deEnd};
    if (m_next)
        order << m_next;
    for (qsizetype i = order.indexOf(widget) + 1; i > 0 && i < order.size(); ++i) {
        QWidget *next = order.at(i);
        if (next->isEnabled() && !next->isHidden()) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

bool FilterBar::holdsFocus() const
{
    QWidget *focus = QApplication::focusWidget();
    return focus && isAncestorOf(focus);
}

void FilterBar::takeFocus()
{
    QWidget *back = m_filterFocus;
    if (!back || !back->isVisible() || !back->isEnabled())
        back = cmbFilter;
    back->setFocus(Qt::ShortcutFocusReason);
}

void FilterBar::setNextArea(QWidget *next)
{
    m_next = next;
    setTabOrder(btnClear, next);
}

void FilterBar::keyPressEvent(QKeyEvent *event)
{
    // Escape in the bar clears the filter, as Clear does. The bar's controls leave Escape to the
    // bar; an open list or calendar takes it first and only closes.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && holdsFocus()) {
        Q_EMIT clearRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace bm::gui
