/*
 * Fetches the update log from the update server and lays it out for the log panel. fetchUpdateLog
 * returns the checked body, and updateLogText turns such a body into the heading and lines of
 * limited length.
 */
#include "selfupdate/update_log.h"

#include "app/settings.h"
#include "app/toolkit.h"
#include "net/http_client.h"
#include "text/split.h"
#include "text/utf8.h"

#include <string_view>
#include <utility>

namespace tarnwick {

std::optional<std::string> fetchUpdateLog()
{
    GetOptions options;
    options.pace = Pace::Short;
    options.limit = settings().logLimit;
    // A longer log is shown as far as the limit goes.
    options.cutAtLimit = true;
    options.sameOrigin = true;
    const std::string url = settings().updateServer + "/log.txt?key=" + requestNonce();
    HttpResponse answer;
    toolkit().runAside([&] { answer = httpGet(url, options); });
    if (!answer.ok)
        return std::nullopt;
    // The cut may have gone through a character.
    if (answer.cut)
        dropPartialCharacter(answer.body);
    // Checked after the partial character is dropped, which would otherwise make a cut log count
    // as not UTF-8.
    if (!isValidUtf8(answer.body))
        return std::nullopt;
    return std::move(answer.body);
}

std::string updateLogText(const std::string& body)
{
    // The heading ends in a line end and each piece starts with one, so an empty line stands
    // between them.
    std::string text = logHeading;
    for (const std::string_view line : splitAt(body, '\n')) {
        std::string piece(line);
        std::erase(piece, '\r');
        for (std::size_t at = 0;;) {
            const std::string part = cutAtCharacter(piece.substr(at, longestLogLine + 1), longestLogLine);
            text += "\n" + part;
            at += part.size();
            // An empty part must end the loop, as it would not move `at` forward; an empty line
            // thus still adds its one line end.
            if (at >= piece.size() || part.empty())
                break;
        }
    }
    return text;
}

} // namespace tarnwick
