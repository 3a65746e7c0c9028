// Commands of daily notes.
#include "services/daily.hpp"
#include "commands/dispatch.hpp"
#include "database/notes.hpp"
#include "state.hpp"

namespace lorewell::commands {

namespace {

// Looks a daily note up without creating it. A malformed date is refused before the database is
// asked.
Reply get_daily(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(date, inv.arg<std::string>("date"));
  if (auto ok = services::daily::validate_daily_date(date); !ok) return respond(ok);
  auto note = database::find_daily_note(st.db, date);
  if (!note) return Reply::reject(note.error().text());
  // The result holds an optional: a failed lookup was rejected above, and a date without a note is
  // answered with null, not with an error.
  return respond_json(*note ? Json(**note) : Json(nullptr));
}

// Unlike get_daily this may write a note, so the dispatcher counts it among the library writes and
// refuses it while the library is being replaced.
Reply get_or_create_daily(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(date, inv.arg<std::string>("date"));
  if (auto ok = services::daily::validate_daily_date(date); !ok) return respond(ok);
  return respond(database::get_or_create_daily_note(st.db, date));
}

Reply list_daily_dates(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(year, inv.arg<std::int32_t>("year"));
  LW_ARG(month, inv.arg<std::int32_t>("month"));
  using services::daily::range_contains_i32;
  // The month is checked first: month 13 of year 1900 gets the message about the month. Both
  // checks come before the query.
  if (!range_contains_i32(1, 12, month)) return Reply::reject(AppError::invalid_input("月份必须在 1-12 之间").text());
  if (!range_contains_i32(1970, 9999, year)) return Reply::reject(AppError::invalid_input("年份无效").text());
  return respond(database::list_daily_dates(st.db, year, month));
}

// Names must match kCommandNames exactly, or the commands cannot be found.
constexpr CommandEntry kCommands[] = {
    {"get_daily", get_daily},
    {"get_or_create_daily", get_or_create_daily},
    {"list_daily_dates", list_daily_dates},
};

}  // namespace

std::span<const CommandEntry> daily_commands() { return kCommands; }

}  // namespace lorewell::commands
