/*
 * Hands out one shared AppState, built at the first call.
 */
#include "core/appstate.h"

namespace vurn {

AppState &appState()
{
    static AppState state;
    return state;
}

} // namespace vurn
