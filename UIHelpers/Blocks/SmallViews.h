// Small views the windows are made of: the Finder-tag colour dots, the update
// button with its two looks, a background that reaches under the whole window,
// and a view that groups its subviews for screen readers.
//
// Each view that a table cell shows also offers its drawing as a static function,
// so the cell delegate paints the same picture without a widget per cell.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <optional>

class QStyleOptionButton;

// Up to three overlapping dots of Finder-tag colours. In a view of width w and
// height h the dots have diameter d = min(w, h), are centred vertically and stand
// at x = 10, 5 and 0 for the third, second and first colour; the first lies
// leftmost and on top, each dot below is cut where the next one lies (a gap of one
// point). A missing colour (invalid QColor) draws no dot and leaves no gap, so a
// lone colour always stands at x = 10.
class TagColorsView : public QWidget {
    Q_OBJECT
public:
    explicit TagColorsView(QWidget *parent = nullptr);

    QColor firstColor() const { return m_colors[0]; }
    QColor secondColor() const { return m_colors[1]; }
    QColor thirdColor() const { return m_colors[2]; }
    void setFirstColor(const QColor &color);
    void setSecondColor(const QColor &color);
    void setThirdColor(const QColor &color);

    // 20 x 10.
    QSize sizeHint() const override;

    // Paints the dots into `bounds` (first, second, third colour).
    static void paintDots(QPainter &painter, const QRectF &bounds, const std::array<QColor, 3> &colors);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::array<QColor, 3> m_colors;
};

// The update button of the application tables, in its plain look (a small rounded
// button, 27 high) or its grey look (a larger grey round-rect, 33 high) for
// "Cancel Update". Switching looks keeps the button's place: the grey frame is 5
// narrower on each side, 2 lower at the bottom and 4 higher at the top.
class ToggleButton : public QPushButton {
    Q_OBJECT
public:
    explicit ToggleButton(QWidget *parent = nullptr);
    explicit ToggleButton(const QString &title, QWidget *parent = nullptr);

    bool isGrey() const { return m_isGrey; }
    // Sets the look and the frame that goes with it (setting the same look twice
    // gives the same frame).
    void setIsGrey(bool isGrey);

    // The frame for the look `grey` of a button whose frame is `current` in the
    // look `wasGrey` (Qt coordinates: y counts from the top).
    static QRect frameForLook(const QRect &current, bool wasGrey, bool grey);
    static constexpr int kPlainHeight = 27;
    static constexpr int kGreyHeight = 33;
    // Font pixel size of each look (the small and the regular control size).
    static constexpr int kPlainFontSize = 11;
    static constexpr int kGreyFontSize = 13;

    // Paints a button of the look into option.rect (title, state and font from the
    // option and the painter).
    static void paintLook(QPainter &painter, const QStyleOptionButton &option, bool grey, const QWidget *widget);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_isGrey = false;
};

// The update button of the menu-bar popover's rows: a ToggleButton drawn on a
// dark ground whose title shows in its own colour and font over its whole length
// (the system font of 11 points when none is set). The popover gives every title,
// "Cancel Update" included, white at 0.6 (Colors::popoverButtonTitle()).
class ColoredToggleButton : public ToggleButton {
    Q_OBJECT
public:
    explicit ColoredToggleButton(QWidget *parent = nullptr);
    explicit ColoredToggleButton(const QString &title, QWidget *parent = nullptr);

    QColor titleColor() const { return m_titleColor; }
    // Stores the colour and shows the title in it.
    void setTitleColor(const QColor &color);
    QFont titleFont() const;
    void setTitleFont(const QFont &font);
    // The system font of 11 points (bold when asked).
    static QFont defaultTitleFont(bool bold = false);

    // Paints the button into option.rect: the dark ground (lighter while pressed)
    // and the title, centred and cut with "…" when it does not fit, in the colour
    // (its alpha halved while disabled) and the painter's font.
    static void paintColored(QPainter &painter, const QStyleOptionButton &option, const QColor &titleColor);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_titleColor;
    std::optional<QFont> m_titleFont;
};

// Fills its whole area with its colour (white at first).
class CustomBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit CustomBackgroundView(QWidget *parent = nullptr);

    QColor backgroundColor() const { return m_color; }
    // Repaints with the new colour.
    void setBackgroundColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color = Qt::white;
};

// Puts a CustomBackgroundView under everything of the window it is placed in:
// each time it lands in a window, its background view becomes the window's
// lowest child, covering the window's whole area and following its size, so the
// colour also shows under the tool bar. Outside a window the background view
// stays its own, with an empty frame.
class CustomBackgroundFrameView : public QWidget {
    Q_OBJECT
public:
    explicit CustomBackgroundFrameView(QWidget *parent = nullptr);
    ~CustomBackgroundFrameView() override;

    QColor backgroundColor() const;
    void setBackgroundColor(const QColor &color);

    CustomBackgroundView *backgroundView() const { return m_background; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void viewDidMoveToWindow();

    QPointer<CustomBackgroundView> m_background;
    QPointer<QWidget> m_window;
};

// A plain view that screen readers announce as a group of the views in it. It
// draws nothing of its own.
class AccessibilityGroupingView : public QWidget {
    Q_OBJECT
public:
    explicit AccessibilityGroupingView(QWidget *parent = nullptr);
};

// Turns on the field's button that empties it and names that button "Clear" for
// screen readers (the toolkit leaves it without a name).
void enableClearButton(QLineEdit *field);

// The field takes what is pasted into it as one line, so that a name copied
// with its line break and pasted finds what it names: line breaks (of any
// system, the Unicode line and paragraph separators included) at the ends of
// the pasted text go, each run of them inside becomes one blank. Undo takes
// the paste back as a whole.
void keepOnOneLine(QLineEdit *field);
