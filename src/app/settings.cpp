/*
 * Holds the one Settings object, filled on first call in member order; the limits keep their
 * in-class values.
 */
#include "app/settings.h"

#include "settings_defaults.h"

namespace tarnwick {

Settings& settings()
{
    static Settings s{
        TARNWICK_DEFAULT_UPDATE_SERVER,
        {TARNWICK_DEFAULT_SOURCE_HOSTS},
        TARNWICK_DEFAULT_HOMEPAGE,
        TARNWICK_DEFAULT_FORUM,
        TARNWICK_DEFAULT_CA_FILE,
        {TARNWICK_DEFAULT_UPDATE_KEYS},
    };
    return s;
}

} // namespace tarnwick
