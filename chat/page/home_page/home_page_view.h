// The home page's view: the title bar, the tabs' page view with the
// access-card overlay over it, and the bottom bar.
#pragma once

#include "page/home_page/home_state.h"

#include "platform/pages/page.h"

platform::pages::View<HomeState>* makeHomeView();
