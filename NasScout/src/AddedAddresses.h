// AddedAddresses.h - "Add address…": addresses, host names and blocks (at most /22) that every
// search also asks by unicast, for devices beyond the local network (behind a router, over a
// VPN). The list is remembered; each change and each new search expands it again (host names
// are resolved off the GUI thread) and hands the addresses to the library, then probes.
//
// Threads: GUI thread only; the expansion runs on a worker thread and comes back queued.
#pragma once

#include "Captions.h"
#include "SearchTargets.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <string>
#include <vector>

class Controller;
class QDialog;
class QMainWindow;

class AddedAddresses : public QObject {
    Q_OBJECT
public:
    AddedAddresses(Controller& controller, QMainWindow& window, Captions captions,
                   SearchTargets::Resolver resolve = SearchTargets::ResolveWithSystem,
                   QObject* parent = nullptr);

    // The texts as the user typed them, in the order added.
    QStringList texts() const { return m_texts; }
    // The addresses they came to at the last expansion.
    const std::vector<std::string>& addresses() const { return m_addresses; }

    // Checks text and, when it names addresses, adds it, remembers the list and hands the
    // addresses to the library; then probes at once during the countdown, or starts a new
    // search (Refresh) after it, so that the table shows the answer. done() tells how it went.
    void add(const QString& text);
    // Removes text from the list (and its addresses from the search).
    void remove(const QString& text);
    // Expands the list again and hands it to the library; with probe, a probe follows.
    void apply(bool probe);

    // File > Add address…: asks for one.
    void askToAdd();
    // File > Added addresses…: the list, with Remove and Add.
    void showList();
    QDialog* listDialog() const { return m_listDialog; }

signals:
    // What became of an addition or a change, in words; ok false when nothing changed.
    void done(bool ok, const QString& note);
    // The library has these addresses now.
    void applied(std::size_t addresses);

private:
    // Expands texts on a worker thread; then, on this thread, finish(ok, addresses, error).
    void expand(
        const QStringList& texts,
        const std::function<void(bool, const std::vector<std::string>&, const QString&)>& finish);
    void handToLibrary(const std::vector<std::string>& addresses, bool probe);
    void store();
    void refreshList();

    Controller& m_controller;
    QMainWindow& m_window;
    Captions m_captions;
    SearchTargets::Resolver m_resolve;
    QStringList m_texts;
    std::vector<std::string> m_addresses;
    QDialog* m_listDialog = nullptr;
};
