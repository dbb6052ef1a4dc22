#include "selfupdate/update_log.h"

#include "app/settings.h"
#include "app/toolkit.h"
#include "platform/http_client.h"
#include "text/utf8.h"

namespace tarnwick {

namespace {

// Drops a character at the end of `text` that lacks some of its bytes.
void dropPartialCharacter(std::string& text)
{
    std::size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return;
    const auto first = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (text.size() - (lead - 1) < length)
        text.resize(lead - 1);
}

} // namespace

std::string cutAtCharacter(std::string body, std::size_t limit)
{
    if (body.size() <= limit)
        return body;
    body.resize(limit);
    dropPartialCharacter(body);
    return body;
}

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
    if (!isValidUtf8(answer.body))
        return std::nullopt;
    return std::move(answer.body);
}

} // namespace tarnwick
