/*
 * Defines the program-wide state; resetGlobals repeats the start values, so a default changed here
 * must be changed there too.
 */
#include "app/globals.h"

namespace tarnwick {

const std::string version = TARNWICK_VERSION;

std::string gamepath;
TextVariable path;
TextVariable source;
std::vector<std::string> sourcelist = {"gitee", "github"};
int sourceid = 0;
std::string bnclient;

void resetGlobals()
{
    gamepath.clear();
    path.set("");
    source.set("");
    sourcelist = {"gitee", "github"};
    sourceid = 0;
    bnclient.clear();
}

} // namespace tarnwick
