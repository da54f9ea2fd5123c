// WindowDefinition.h - loads the window definition (MainWindow.ui) and connects it to the
// controller and the application delegate, the way the platform loads an interface file at
// launch.
//
// Threads: GUI thread only.
#pragma once

class AppDelegate;
class Controller;
class QMainWindow;

// Loads the window definition (MainWindow.ui) into window: builds the controls, puts the
// table's model behind its sort proxy, connects the controller's fields and actions, makes the
// controller the window's delegate and gives the delegate its window; adds the window's added
// parts (WindowFeatures, a child of the controller). Calls neither awakeFromNib.
void loadWindowDefinition(QMainWindow& window, Controller& controller, AppDelegate& delegate);

// What the platform does at launch: loadWindowDefinition, then awakeFromNib of the delegate and
// of the controller, in that order, and the window shown.
void launchWindow(QMainWindow& window, Controller& controller, AppDelegate& delegate);
