// Attaches the group screens to their routes: the group card, the member
// picker and the other group pages.
#pragma once

class QVariant;
class QWidget;

void registerGroupPages();

// Closes the route (a page or a dialog) holding `w` on its navigator with `result`.
void closeGroupRoute(QWidget* w, const QVariant& result);
