// Whether a request of an action that may send mail has anyone to mail: only such a request
// waits for a turn of the mail bound before its action runs. Each test reads the request (never
// changing it), the mail and SMS switches of the registry and the memberships it would mail;
// when it cannot tell (a value it cannot read, a failing statement), it answers true.
//
// Thread safety: the tests may run on any number of threads at once.
#pragma once

#include <pugixml.hpp>

namespace parlevo {

// "SendInviteMail": e-mail on, and a listed membership not mailed yet.
bool InvitesAnyone(const pugi::xml_document& request);
// "SendInviteMailAll": e-mail on, and a membership of the conference not mailed yet.
bool InvitesAnyoneOfConference(const pugi::xml_document& request);
// "DeleteKonfTeilnehmer": e-mail or SMS on, and a listed membership that was mailed.
bool CancelsAnyMember(const pugi::xml_document& request);
// "DeleteKonferenz": e-mail or SMS on, and a mailed membership of a listed conference.
bool CancelsAnyConference(const pugi::xml_document& request);
// "deleteRecurrence" and "updateRecurrence": e-mail or SMS on, and a mailed membership of a
// conference of the series.
bool CancelsAnySeriesMember(const pugi::xml_document& request);

}  // namespace parlevo
