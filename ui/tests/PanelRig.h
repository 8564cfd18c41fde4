/*
 * Builds a panel over a Controller that runs on fake services, and lets a test drive it by widget
 * object name. Lookups go through one finder, which records a test failure for an unknown name.
 * Clicks and picks are real mouse events followed by a run of the event loop, so a test can check
 * the panel straight afterwards.
 */
#pragma once

#include "controller/Controller.h"
#include "controller/tests/ControllerProbe.h"
#include "platform/fake/FakeServices.h"
#include "ui/MenuView.h"
#include "ui/PanelWidgets.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace tavimor::test
{

// Runs what the event loop has queued (the panel refreshes after the announcing event).
inline void settle()
{
    // Handling one event can queue another, so a single pass might leave the panel half refreshed.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A real Controller on the fakes, and a panel showing it.
struct PanelRig {
    // Declared first so that it outlives the controller and panel, which are built on it.
    fake::FakeServices fakes;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<MenuView> panel;

    explicit PanelRig(const std::function<void(fake::FakeServices &)> &setup = {})
    {
        // Must precede the Controller, which registers its hot keys while being constructed: a
        // combination marked as taken later would come too late.
        if (setup)
            setup(fakes);
        controller = std::make_unique<Controller>(fakes.services());
        panel =
            std::make_unique<MenuView>(*controller, controller->settings(), fakes.keyMonitor, fakes.sounds);
        panel->setModels(&fakes.models);
        panel->show();
        settle();
    }
    ~PanelRig()
    {
        // The panel was built on a reference to the controller, so it goes first.
        panel.reset();
        controller.reset();
    }

    Settings &settings() { return controller->settings(); }
    ControllerProbe probe() { return ControllerProbe{*controller}; }

    template <class W = QWidget> W *find(const QString &name)
    {
        W *w = panel->findChild<W *>(name);
        if (!w)
            ADD_FAILURE() << "no widget " << name.toStdString();
        return w;
    }
    // Visibility relative to the panel, so a widget not hidden itself counts as shown even while
    // the panel is closed.
    bool shown(const QString &name) { return find(name)->isVisibleTo(panel.get()); }
    QString textOf(const QString &name)
    {
        QWidget *w = find(name);
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            return b->text();
        if (auto *l = qobject_cast<QLabel *>(w))
            return l->text();
        if (auto *c = qobject_cast<QComboBox *>(w))
            return c->currentText();
        if (auto *l = dynamic_cast<ui::LineLimitedLabel *>(w))
            return l->text();
        // Reached for a missing widget too, since the casts above give null for null.
        return {};
    }
    void click(const QString &name)
    {
        QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton);
        settle();
    }
    // Picks an entry the way a user does: opens the list and clicks the entry.
    void choose(const QString &pickerName, const QString &label)
    {
        auto *combo = find<QComboBox>(pickerName);
        const int row = combo->findText(label);
        ASSERT_GE(row, 0) << label.toStdString();
        combo->showPopup();
        settle();
        QAbstractItemView *view = combo->view();
        const QModelIndex index = view->model()->index(row, 0);
        // An entry scrolled out of sight has its rectangle outside the viewport, where the click
        // would miss.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        settle();
        // A pick closes the list, so a list still open means the click did not land.
        ASSERT_FALSE(view->isVisible());
    }
    QStringList entries(const QString &pickerName)
    {
        QStringList out;
        auto *combo = find<QComboBox>(pickerName);
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    }
};

} // namespace tavimor::test
