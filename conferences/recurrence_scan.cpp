/*
 * Keeps the conference table in step with the rows of conferenceRecurrences, one process-wide
 * series lock at a time. A scan reads every series row, turns it into a TRecurrence and hands it
 * to the creator for its kind. A one-off series stores one conference, then removes its own
 * element and may invite take-over members. A daily, weekly or monthly series gets a plan from its
 * planner, built from a TSeriesRun, and each planned conference is stored through the same
 * "addKonferenz" action a request uses. DeleteRecurrence removes a series element and hands back a
 * TSeriesConferenceDeletions that deletes its conferences later, often after the lock is gone; a
 * shared set of taken IDs keeps two such objects from deleting one conference.
 */
#include "conferences/recurrence_scan.h"

#include <exception>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "conferences/conference_actions.h"
#include "conferences/recurrence_requests.h"
#include "conferences/recurrence_steps.h"
#include "logging/lg_auto.h"
#include "participants/teilnehmer.h"
#include "service/action_statement.h"
#include "webservice/action_request.h"
#include "webservice/helpers_conf_ex.h"
#include "webservice/helpers_xml.h"

namespace parlevo {
namespace {

using logging::MainSession;
using logging::TLgLevel;
using logging::TLgMethodScope;

// A function-local static, built on first use and shared by every scan and series deletion that
// holds a TSeriesLock.
std::mutex& SeriesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Conferences taken by a series deletion and not deleted yet. Taken under the series lock,
// given back without it (after the conference is gone), hence a lock of its own.
struct TTakenConferences {
  std::mutex lock;
  std::set<std::string> ids;
};

// The one set shared by all deletion objects: DeleteRecurrence inserts IDs,
// TSeriesConferenceDeletions::Run erases them.
TTakenConferences& TakenConferences() {
  static TTakenConferences taken;
  return taken;
}

// The lambda holds rows by reference and reads whatever row is current when it is called. It must
// be used before rows.Next() and must not outlive the query.
ColumnText RowReader(TADOQuery& rows) {
  return [&rows](std::string_view column) { return rows.FieldByName(column).AsString(); };
}

// The code starts at -1, so a result that cannot be read counts as a failure.
struct TEnvelope {
  int code = -1;
  std::string id;
};

// The code and the "id" of a result envelope; code -1 when the text is no envelope.
TEnvelope ReadEnvelope(const std::string& result) {
  TEnvelope envelope;
  try {
    pugi::xml_document doc;
    LoadRequestDocument(doc, result);
    const pugi::xml_node root = doc.document_element();
    const std::string code = NodeText(FindXMLNode(root, "result.code", false));
    // An empty code text gives -1 without conversion; "0" gives 0, the only value callers treat as
    // stored. Any std::exception from loading or converting also ends at -1.
    envelope.code = code.empty() ? -1 : ColumnTextToInteger("code", code);
    envelope.id = NodeText(FindXMLNode(root, "id", false));
  } catch (const std::exception&) {
    envelope.code = -1;
  }
  return envelope;
}

// Stores one conference of the series through "addKonferenz", as the front end would, with the
// series' PINs; a conference of a one-off series belongs to no series (no recurrence_id).
std::string AddSeriesConference(const TRecurrence& series, const TPlannedConference& planned,
                                std::optional<int32_t> recurrence_id) {
  // Name, days, times and room come from the plan, while the three PINs always come from the
  // series.
  const TConferenceRequest request{.Name = planned.Name,
                                   .Date = planned.Date,
                                   .EndDate = planned.EndDate,
                                   .StartTime = planned.StartTime,
                                   .EndTime = planned.EndTime,
                                   .Room = planned.Room,
                                   .PinHost = series.PinHost,
                                   .PinMember = series.PinMember,
                                   .PinListenOnly = series.PinListenOnly,
                                   .RecurrenceId = recurrence_id};
  // The UTC offset is taken at the real current moment from Now(), not at the now of the scan.
  const std::string text = ConferenceRequestText(request, LocalUtcOffsetMinutes(Now()));
  MainSession().LogText(TLgLevel::Debug, "Conference request", text);
  // The answer is the envelope text the action would send to a client.
  return RunActionRequest(&AddKonferenz, text);
}

// Each planned conference is stored on its own. A failed one is logged with the full answer and
// the loop goes on, with no retry in this function.
void CreateConferences(const TRecurrence& series, const std::vector<TPlannedConference>& plan) {
  for (const TPlannedConference& planned : plan) {
    const std::string result = AddSeriesConference(series, planned, series.Id);
    if (ReadEnvelope(result).code != 0) {
      MainSession().LogError("Conference of series " + std::to_string(series.Id) + " on " +
                             DateToStr(planned.Date) + " not stored: " + result);
    } else {
      MainSession().LogString(TLgLevel::Debug, "AddKonferenz", result);
    }
  }
}

// The count covers the series' conferences starting today or later. newest is a deferred lookup
// that queries only if the planner calls it. existing_days is read once, when the run is built.
TSeriesRun RunOf(const TRecurrence& series, TDateTime now) {
  TSeriesRun run;
  run.now = now;
  run.count = CheckRecurrence(series, now);
  run.newest = [id = series.Id] { return GetNewestConference(id); };
  run.existing_days = RecurrenceConferenceDays(series.Id);
  return run;
}

}  // namespace

// Functions that take a const TSeriesLock& expect the caller to hold this lock.
TSeriesLock LockSeries() {
  return TSeriesLock(SeriesMutex());
}

void HandleRecurrences(const std::string& take_over) {
  HandleRecurrencesAt(take_over, Now());
}

// The lock is held for the whole scan, so no other scan or series deletion runs between the select
// and the creations.
void HandleRecurrencesAt(const std::string& take_over, TDateTime now) {
  const TSeriesLock held = LockSeries();
  HandleRecurrencesLocked(held, take_over, now);
}

// If the select fails, the error is logged and no series is handled.
void HandleRecurrencesLocked(const TSeriesLock& held, const std::string& take_over, TDateTime now) {
  TLgMethodScope scope(MainSession(), "Recurrence::HandleRecurrences");
  TActionStatement query(UseConnectionString());
  if (const TStatementStatus selected = query.Run("Select * FROM conferenceRecurrences", true);
      !selected) {
    MainSession().LogError(selected.message());
    return;
  }
  // The rows were read whole when the select opened, so the creators may change the table.
  for (TADOQuery& rows = query.Rows(); !rows.Eof(); rows.Next()) {
    // Each row has its own try, so a row that fails to load, or a creator that throws, is logged
    // and the scan goes on with the next row.
    try {
      const TRecurrence series = LoadRecurrence(RowReader(rows));
      switch (series.Kind()) {
        case TRecurrenceKind::None:
          AddRecurrence_None(held, series, take_over, now);
          break;
        case TRecurrenceKind::Daily:
          AddRecurrence_Daily(held, series, now);
          break;
        case TRecurrenceKind::Weekly:
          AddRecurrence_Weekly(held, series, now);
          break;
        case TRecurrenceKind::Monthly:
          AddRecurrence_Monthly(held, series, now);
          break;
        // Rows of this kind are left untouched.
        case TRecurrenceKind::Unused:
          break;
      }
    } catch (const std::exception& e) {
      MainSession().LogException(e, "HandleRecurrences");
    } catch (...) {
      MainSession().LogException("HandleRecurrences");
    }
  }
}

// Counts the series' conferences whose starttime falls on or after today's midnight. The date
// literal has no zero padding for month and day. A failed select gives 0, which a one-off series
// reads as "no conference yet".
int CheckRecurrence(const TRecurrence& series, TDateTime now) {
  TLgMethodScope scope(MainSession(), "Recurrence::CheckRecurrence");
  const CivilDateTime today = DecodeDateTime(now);
  const std::string sql =
      "Select * FROM conferences WHERE RecurrenceId = " + std::to_string(series.Id) +
      " AND starttime>=#" + std::to_string(today.year) + "-" + std::to_string(today.month) + "-" +
      std::to_string(today.day) + "#";
  TActionStatement query(UseConnectionString(), [](std::string_view statement) {
    MainSession().LogSql(TLgLevel::Debug, "CheckRecurrence", statement);
  });
  if (const TStatementStatus selected = query.Run(sql, true); !selected) {
    MainSession().LogError(selected.message());
    return 0;
  }
  const int count = static_cast<int>(query.Rows().RecordCount());
  MainSession().LogInteger("count", count);
  return count;
}

// The newest conference is the one with the highest ID, not the latest date. For IDs 7, 12 and 9,
// the row with 12 is loaded. A select failure or an empty result gives nullopt.
std::optional<TConference> GetNewestConference(int32_t recurrence_id) {
  TLgMethodScope scope(MainSession(), "Recurrence::GetNewestConference");
  TActionStatement query(UseConnectionString());
  if (const TStatementStatus selected = query.Run(
          "Select * FROM conferences WHERE RecurrenceId = " + std::to_string(recurrence_id), true);
      !selected) {
    MainSession().LogError(selected.message());
    return std::nullopt;
  }
  TADOQuery& rows = query.Rows();
  if (rows.RecordCount() == 0) {
    MainSession().LogMessage("No conferences found");
    return std::nullopt;
  }
  std::optional<TConference> newest;
  try {
    for (; !rows.Eof(); rows.Next()) {
      const int32_t id = ColumnTextToInteger("ID", rows.FieldByName("ID").AsString());
      // When two rows have equal IDs, the first one read is kept.
      if (newest && id <= newest->Id) {
        MainSession().LogDebug("Not higher");
        continue;
      }
      newest = LoadConference(RowReader(rows));
    }
  } catch (const std::exception& e) {
    MainSession().LogException(e, "GetNewestConference");
  }
  return newest;
}

// Each date becomes a whole day number; the cast to int64_t drops the time of day. Rows with dates
// that cannot be read are logged and skipped. A failed select returns an empty set.
std::set<int64_t> RecurrenceConferenceDays(int32_t recurrence_id) {
  std::set<int64_t> days;
  TActionStatement query(UseConnectionString());
  if (const TStatementStatus selected = query.Run(
          "SELECT [date] FROM conferences WHERE RecurrenceId = " + std::to_string(recurrence_id),
          true);
      !selected) {
    MainSession().LogError(selected.message());
    return days;
  }
  for (TADOQuery& rows = query.Rows(); !rows.Eof(); rows.Next()) {
    try {
      days.insert(static_cast<int64_t>(ColumnTextToDate("date", rows.Fields(0).AsString())));
    } catch (const std::exception& e) {
      MainSession().LogException(e, "RecurrenceConferenceDays");
    }
  }
  return days;
}

// The stored conference carries no RecurrenceId, so CheckRecurrence cannot find it on later scans.
// Only the removal of the element keeps the next scan from storing it again.
void AddRecurrence_None(const TSeriesLock& held, const TRecurrence& series,
                        const std::string& take_over, TDateTime now) {
  TLgMethodScope scope(MainSession(), "Recurrence::AddRecurrence_None");
  if (CheckRecurrence(series, now) >= 1) {
    MainSession().LogMessage("Conference already exists");
    return;
  }
  MainSession().LogMessage("Conference does not exist");
  const TPlannedConference one_off{.Date = series.StartDate,
                                   .StartTime = series.StartTime,
                                   .EndTime = series.EndTime,
                                   .EndDate = std::nullopt,
                                   .Room = series.Room,
                                   .Name = series.Name};
  const std::string result = AddSeriesConference(series, one_off, std::nullopt);
  MainSession().LogString(TLgLevel::Debug, "AddKonferenz", result);
  const TEnvelope envelope = ReadEnvelope(result);
  // The ID is required as well, because the invitation is sent by that conference ID.
  if (envelope.code != 0 || envelope.id.empty()) {
    // The element stays, so that the next scan tries again.
    MainSession().LogError("Conference of one-off series " + std::to_string(series.Id) +
                           " not stored, kept for the next scan: " + result);
    return;
  }
  // The conference of a one-off element belongs to no series: the element has none to delete,
  // and nothing is mailed under the lock.
  DeleteRecurrence(held, series.Id).Run();
  if (take_over.empty()) return;
  MainSession().LogMessage("TakeOver members");
  // take_over is split at ';' into the members to invite to the new conference.
  const std::string invite =
      InviteRequestText(envelope.id, series.Room, series.StartTime, series.EndTime,
                        SplitString(take_over, ';', false, false));
  MainSession().LogText(TLgLevel::Debug, "Invite request", invite);
  // The invitation's answer is only logged. A failed invitation leaves the conference stored.
  MainSession().LogString(TLgLevel::Debug, "InviteKonfTeilnehmer",
                          RunActionRequest(&InviteKonfTeilnehmer, invite));
}

// The planner chooses which days are due from the run; storing always goes through
// CreateConferences.
void AddRecurrence_Daily(const TSeriesLock& held, const TRecurrence& series, TDateTime now) {
  TLgMethodScope scope(MainSession(), "Recurrence::AddRecurrence_Daily");
  CreateConferences(series, PlanDaily(series, RunOf(series, now)));
}

void AddRecurrence_Weekly(const TSeriesLock& held, const TRecurrence& series, TDateTime now) {
  TLgMethodScope scope(MainSession(), "Recurrence::AddRecurrence_Weekly");
  CreateConferences(series, PlanWeekly(series, RunOf(series, now)));
}

void AddRecurrence_Monthly(const TSeriesLock& held, const TRecurrence& series, TDateTime now) {
  TLgMethodScope scope(MainSession(), "Recurrence::AddRecurrence_Monthly");
  CreateConferences(series, PlanMonthly(series, RunOf(series, now)));
}

// Deletions still pending run here, and std::exceptions are logged rather than thrown out of the
// destructor.
TSeriesConferenceDeletions::~TSeriesConferenceDeletions() {
  try {
    Run();
  } catch (const std::exception& e) {
    MainSession().LogException(e, "Recurrence::DeleteRecurrence");
  }
}

// The source is left with no IDs and its heading flag off, so only one object deletes and logs.
TSeriesConferenceDeletions::TSeriesConferenceDeletions(TSeriesConferenceDeletions&& other) noexcept
    : ids_(std::exchange(other.ids_, {})), heading_due_(std::exchange(other.heading_due_, false)) {}

TSeriesConferenceDeletions& TSeriesConferenceDeletions::operator=(
    TSeriesConferenceDeletions&& other) {
  if (this != &other) {
    // This object's own pending deletions run first, so its taken IDs are deleted and released
    // before they would be overwritten.
    Run();
    ids_ = std::exchange(other.ids_, {});
    heading_due_ = std::exchange(other.heading_due_, false);
  }
  return *this;
}

void TSeriesConferenceDeletions::Run() {
  // The step is logged whether or not the series had conferences.
  if (std::exchange(heading_due_, false)) MainSession().LogMessage("3. Delete all conferences");
  TTakenConferences& taken = TakenConferences();
  while (!ids_.empty()) {
    // The ID leaves the list before its deletion. If the deletion throws, the remaining IDs are
    // still there for a later Run or for the destructor.
    const std::string conference_id = ids_.front();
    ids_.erase(ids_.begin());
    try {
      MainSession().LogMessage("Delete conference id " + conference_id);
      MainSession().LogString(
          TLgLevel::Debug, "DeleteKonferenz",
          RunActionRequest(&DeleteKonferenz, DeleteConferenceRequestText(conference_id)));
    } catch (...) {
      std::lock_guard lock(taken.lock);
      taken.ids.erase(conference_id);
      throw;
    }
    std::lock_guard lock(taken.lock);
    taken.ids.erase(conference_id);
  }
}

TSeriesConferenceDeletions DeleteRecurrence(const TSeriesLock& held, int32_t recurrence_id) {
  TLgMethodScope scope(MainSession(), "Recurrence::DeleteRecurrence");
  TSeriesConferenceDeletions deletions;
  // Single conferences carry -1: an identifier below 1 must never select them.
  if (recurrence_id < 1) {
    MainSession().LogError("No series has the identifier " + std::to_string(recurrence_id));
    return deletions;
  }
  const std::string id = std::to_string(recurrence_id);
  MainSession().LogMessage("1. Get all conference ids");
  std::vector<std::string> ids;
  {
    // The conference IDs are read in full and this query closes before the element is deleted.
    TActionStatement query(UseConnectionString());
    if (const TStatementStatus selected =
            query.Run("SELECT * FROM conferences WHERE RecurrenceId = " + id, true);
        !selected) {
      MainSession().LogError(selected.message());
      return deletions;
    }
    for (TADOQuery& rows = query.Rows(); !rows.Eof(); rows.Next()) {
      ids.push_back(rows.FieldByName("ID").AsString());
    }
  }
  MainSession().LogMessage("2. Delete recurrence information");
  {
    TActionStatement query(UseConnectionString());
    if (const TStatementStatus deleted =
            query.Run("DELETE * FROM conferenceRecurrences WHERE RecurrenceId = " + id, false);
        !deleted) {
      MainSession().LogString(TLgLevel::Debug, "Delete recurrence", deleted.message());
    }
  }
  deletions.heading_due_ = true;
  TTakenConferences& taken = TakenConferences();
  // Under this lock, an ID already in the set belongs to another pending deletion. For example, if
  // one object still holds 5 and 6 after the series lock is released, a later DeleteRecurrence
  // that selects them again skips both.
  std::lock_guard lock(taken.lock);
  for (std::string& conference_id : ids) {
    if (taken.ids.insert(conference_id).second) {
      deletions.ids_.push_back(std::move(conference_id));
    } else {
      MainSession().LogMessage("Conference id " + conference_id + " is being deleted already");
    }
  }
  return deletions;
}

}  // namespace parlevo
