/*
 * Dispatches each page command by its name. invoke_handler looks the name up in a fixed table that
 * gives the body and whether it runs as a task. Each body runs under run_guarded, reads its
 * arguments through an ArgReader and shared state from the context's registry, calls the storage,
 * device or cloud functions, and answers through the invocation's responder. Task commands move
 * the whole invocation into a task on the application's pool and reply from there; the others
 * reply before invoke_handler returns.
 */
#include "app/command_handler.hpp"

#include <exception>
#include <memory>
#include <unordered_map>

#include "records/app_state.hpp"
#include "app/args.hpp"
#include "app/reply.hpp"
#include "db/algorithm_source.hpp"
#include "db/csv_export.hpp"
#include "db/db_state.hpp"
#include "db/storage.hpp"
#include "device/demo.hpp"
#include "device/save_measurement.hpp"
#include "device/save_payload.hpp"
#include "device/parser_scripts.hpp"
#include "device/session.hpp"
#include "sync/cloud_sync.hpp"

namespace kalvex::app {

namespace {

using shell::Invocation;
using Body = void (*)(const CommandContext&, Invocation&, const ArgReader&);

// Looked up in the registry on every call; when it was never registered, the refusal names the
// command.
std::expected<std::shared_ptr<db::DbState>, std::string> read_db(const CommandContext& ctx,
                                                                 const ArgReader& args) {
  if (auto db = ctx.registry->try_get<db::DbState>()) return db;
  return std::unexpected("state not managed for field `db` on command `" +
                         std::string(args.command()) +
                         "`. You must call `.manage()` before using this command");
}

// The cloud commands' shared state, made on first use: the credential store is looked for
// once per run of the program, and the upload gate is one for all runs.
std::shared_ptr<sync::SyncState> read_sync_state(const CommandContext& ctx) {
  // Made and registered on first use, then read back from the registry, so every caller works with
  // the registered instance.
  if (auto state = ctx.registry->try_get<sync::SyncState>()) return state;
  ctx.registry->manage(std::make_shared<sync::SyncState>(sync::open_secret_service()));
  return ctx.registry->try_get<sync::SyncState>();
}

// The session state as the registry holds it, passed unchanged to the device functions.
records::SessionHandle read_state(const CommandContext& ctx) {
  return ctx.registry->try_get<runtime::Locked<records::AppState>>();
}

// Reads one argument (or shared state) into `var`; when it cannot be read, replies the refusal
// and ends the command before anything of it runs.
#define KALVEX_READ(var, expr)                      \
  auto var##_read = (expr);                         \
  if (!var##_read) {                                \
    inv.responder.reject(std::move(var##_read.error())); \
    return;                                         \
  }                                                 \
  auto var = std::move(*var##_read)

// ---- local database and files ----------------------------------------------------------------

// Replies that the storage layer has already written as JSON are handed over as they are: a
// frame list can run to megabytes, and the generic writer would copy it once more.
void send_json(shell::Responder& responder, std::expected<db::JsonText, std::string>&& result) {
  // The text the storage layer wrote goes out as the resolved value, moved rather than copied.
  if (result) {
    responder.resolve(std::move(result->text));
  } else {
    responder.reject(std::move(result.error()));
  }
}

void cmd_list_measurements(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(db, read_db(ctx, args));
  send_json(inv.responder, db::list_measurements(*db));
}

void cmd_get_measurement_result(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  // Arguments are read before the database, so a bad argument is refused even when no database is
  // registered.
  KALVEX_READ(measurement_id, args.text("measurementId"));
  KALVEX_READ(db, read_db(ctx, args));
  send_reply(inv.responder, db::get_measurement_result(*db, measurement_id));
}

void cmd_get_measurement_frames(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(measurement_id, args.text("measurementId"));
  KALVEX_READ(db, read_db(ctx, args));
  send_json(inv.responder, db::get_measurement_frames(*db, measurement_id));
}

void cmd_delete_measurement(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(measurement_id, args.text("measurementId"));
  KALVEX_READ(db, read_db(ctx, args));
  send_reply(inv.responder, db::delete_measurement(*db, measurement_id));
}

void cmd_export_csv(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(measurement_id, args.text("measurementId"));
  KALVEX_READ(db, read_db(ctx, args));
  send_reply(inv.responder, db::export_csv(*db, measurement_id));
}

void cmd_list_recipes(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(db, read_db(ctx, args));
  send_json(inv.responder, db::list_recipes(*db));
}

void cmd_create_recipe(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(name, args.text("name"));
  KALVEX_READ(description, args.optional_text("description"));
  KALVEX_READ(recipe_json, args.text("recipeJson"));
  KALVEX_READ(db, read_db(ctx, args));
  send_reply(inv.responder, db::create_recipe(*db, name, description, recipe_json));
}

void cmd_update_recipe(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(id, args.text("id"));
  KALVEX_READ(name, args.text("name"));
  KALVEX_READ(description, args.optional_text("description"));
  KALVEX_READ(recipe_json, args.text("recipeJson"));
  KALVEX_READ(db, read_db(ctx, args));
  send_reply(inv.responder, db::update_recipe(*db, id, name, description, recipe_json));
}

void cmd_delete_recipe(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(id, args.text("id"));
  KALVEX_READ(db, read_db(ctx, args));
  send_reply(inv.responder, db::delete_recipe(*db, id));
}

void cmd_get_all_settings(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(db, read_db(ctx, args));
  auto settings = db::get_all_settings(*db);
  // The cloud key may rest in the credential store; the screens see it as if in its row.
  if (settings) {
    // The key is swapped in only when the read worked; a storage error goes out unchanged.
    settings->text = sync::reveal_in_settings_json(read_sync_state(ctx)->store(),
                                                   std::move(settings->text));
  }
  send_json(inv.responder, std::move(settings));
}

void cmd_get_setting(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(key, args.text("key"));
  KALVEX_READ(db, read_db(ctx, args));
  auto value = db::get_setting(*db, key);
  // Revealed only when the read worked, the row exists and the key names a secret; a missing row
  // stays null.
  if (value && *value && sync::is_secret_setting(key)) {
    **value = sync::reveal_cloud_key(read_sync_state(ctx)->store(), std::move(**value));
  }
  send_reply(inv.responder, std::move(value));
}

void cmd_set_setting(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(key, args.text("key"));
  KALVEX_READ(value, args.text("value"));
  KALVEX_READ(db, read_db(ctx, args));
  // A secret goes to the credential store when there is one; its row then holds no secret.
  const std::string stored =
      sync::is_secret_setting(key) ? sync::conceal_cloud_key(read_sync_state(ctx)->store(), value)
                                   : value;
  send_reply(inv.responder, db::set_setting(*db, key, stored));
}

// Works on the algorithm source through the db layer without the database state.
void cmd_read_algorithm_source(const CommandContext&, Invocation& inv, const ArgReader&) {
  send_reply(inv.responder, db::read_algorithm_source());
}

void cmd_write_algorithm_source(const CommandContext&, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(content, args.text("content"));
  send_reply(inv.responder, db::write_algorithm_source(content));
}

// ---- instrument session ----------------------------------------------------------------------

void cmd_get_scenarios(const CommandContext&, Invocation& inv, const ArgReader&) {
  // A plain result, wrapped as a successful expected so send_reply can take it.
  send_reply(inv.responder,
             std::expected<std::vector<device::ScenarioInfo>, std::string>(device::get_scenarios()));
}

void cmd_start_demo(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  // scenarioIndex must be a non-negative integer; a negative one is refused by value, anything
  // else by type.
  KALVEX_READ(scenario_index, args.u64("scenarioIndex"));
  auto state = read_state(ctx);
  device::start_demo(state, ctx.app, scenario_index);
  // The page gets a success once the index has been read, whatever start_demo did.
  send_reply(inv.responder, std::expected<void, std::string>());
}

void cmd_get_device_status(const CommandContext& ctx, Invocation& inv, const ArgReader&) {
  auto state = read_state(ctx);
  send_reply(inv.responder,
             std::expected<device::DeviceStatus, std::string>(device::get_device_status(state)));
}

void cmd_start_warmup(const CommandContext& ctx, Invocation& inv, const ArgReader&) {
  auto state = read_state(ctx);
  send_reply(inv.responder, device::start_warmup(state, ctx.app));
}

void cmd_start_calibration(const CommandContext& ctx, Invocation& inv, const ArgReader&) {
  auto state = read_state(ctx);
  device::start_calibration(state, ctx.app);
  send_reply(inv.responder, std::expected<void, std::string>());
}

void cmd_start_measurement(const CommandContext& ctx, Invocation& inv, const ArgReader&) {
  auto state = read_state(ctx);
  send_reply(inv.responder, device::start_measurement(state, ctx.app));
}

void cmd_stop_measurement(const CommandContext& ctx, Invocation& inv, const ArgReader&) {
  auto state = read_state(ctx);
  // The reply is the unsigned count stop_measurement returns.
  send_reply(inv.responder,
             std::expected<std::uint64_t, std::string>(device::stop_measurement(state, ctx.app)));
}

void cmd_get_frames(const CommandContext& ctx, Invocation& inv, const ArgReader&) {
  auto state = read_state(ctx);
  send_reply(inv.responder,
             std::expected<std::vector<records::Frame>, std::string>(device::get_frames(state)));
}

void cmd_reset_session(const CommandContext& ctx, Invocation& inv, const ArgReader&) {
  auto state = read_state(ctx);
  device::reset_session(state, ctx.app);
  send_reply(inv.responder, std::expected<void, std::string>());
}

void cmd_save_current_measurement(const CommandContext& ctx, Invocation& inv,
                                  const ArgReader& args) {
  // The payload is taken raw through find, so the deserializer's own message becomes the reason
  // under key payload, e.g. invalid args `payload` for command `save_current_measurement`:
  // followed by that message.
  const Json* raw_payload = args.find("payload");
  if (raw_payload == nullptr) {
    inv.responder.reject(args.refusal("payload", args.missing("payload")));
    return;
  }
  auto payload = device::deserialize_save_analysis_payload(*raw_payload);
  if (!payload) {
    inv.responder.reject(args.refusal("payload", payload.error()));
    return;
  }
  // The payload is checked first, so a malformed one is refused before the session or the database
  // is touched.
  auto state = read_state(ctx);
  KALVEX_READ(db, read_db(ctx, args));
  send_reply(inv.responder, device::save_current_measurement(state, *db, *payload));
}

// ---- parser scripts --------------------------------------------------------------------------

void cmd_list_parsers(const CommandContext&, Invocation& inv, const ArgReader&) {
  send_reply(inv.responder, std::expected<device::ParserNames, std::string>(device::list_parsers()));
}

void cmd_run_rhai_parser(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(parser_name, args.text("parserName"));
  KALVEX_READ(data_hex, args.text("dataHex"));
  // Runs the named parser on the hex text with the current parser search and the limits from the
  // context.
  send_reply(inv.responder, device::run_rhai_parser(parser_name, data_hex,
                                                    device::ParserSearch::current(),
                                                    ctx.parser_limits));
}

// ---- cloud synchronisation -------------------------------------------------------------------

void cmd_get_sync_status(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(db, read_db(ctx, args));
  // The access wraps the database state for the sync functions, which all share the one sync
  // state.
  sync::DbStateAccess access(*db);
  send_reply(inv.responder, sync::get_sync_status(access, *read_sync_state(ctx)));
}

void cmd_sync_to_cloud(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  KALVEX_READ(db, read_db(ctx, args));
  sync::DbStateAccess access(*db);
  send_reply(inv.responder, sync::sync_to_cloud(access, *read_sync_state(ctx)));
}

void cmd_register_fcm_token(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  // Here the database comes before the token, so a missing database is reported ahead of a missing
  // token.
  KALVEX_READ(db, read_db(ctx, args));
  KALVEX_READ(token, args.text("token"));
  sync::DbStateAccess access(*db);
  send_reply(inv.responder, sync::register_fcm_token(access, *read_sync_state(ctx), token));
}

void cmd_submit_dev_request(const CommandContext& ctx, Invocation& inv, const ArgReader& args) {
  // Any JSON value is taken as payload; only its absence is refused.
  KALVEX_READ(payload, args.any("payload"));
  KALVEX_READ(db, read_db(ctx, args));
  sync::DbStateAccess access(*db);
  send_reply(inv.responder, sync::submit_dev_request(access, *read_sync_state(ctx), payload));
}

#undef KALVEX_READ

// body is the command's function; task tells whether it runs on the task pool instead of inline.
struct Command {
  Body body;
  bool task;
};

// Built once on first use; its keys view string literals, so they stay valid for the whole run.
// Every session command, saving, sync_to_cloud and submit_dev_request run as tasks; the rest
// answer inline.
const std::unordered_map<std::string_view, Command>& command_table() {
  static const std::unordered_map<std::string_view, Command> table = {
      {"list_measurements", {cmd_list_measurements, false}},
      {"get_measurement_result", {cmd_get_measurement_result, false}},
      {"get_measurement_frames", {cmd_get_measurement_frames, false}},
      {"delete_measurement", {cmd_delete_measurement, false}},
      {"export_csv", {cmd_export_csv, false}},
      {"list_recipes", {cmd_list_recipes, false}},
      {"create_recipe", {cmd_create_recipe, false}},
      {"update_recipe", {cmd_update_recipe, false}},
      {"delete_recipe", {cmd_delete_recipe, false}},
      {"get_all_settings", {cmd_get_all_settings, false}},
      {"get_setting", {cmd_get_setting, false}},
      {"set_setting", {cmd_set_setting, false}},
      {"read_algorithm_source", {cmd_read_algorithm_source, false}},
      {"write_algorithm_source", {cmd_write_algorithm_source, false}},
      {"get_scenarios", {cmd_get_scenarios, false}},
      {"start_demo", {cmd_start_demo, true}},
      {"get_device_status", {cmd_get_device_status, true}},
      {"start_warmup", {cmd_start_warmup, true}},
      {"start_calibration", {cmd_start_calibration, true}},
      {"start_measurement", {cmd_start_measurement, true}},
      {"stop_measurement", {cmd_stop_measurement, true}},
      {"get_frames", {cmd_get_frames, true}},
      {"reset_session", {cmd_reset_session, true}},
      {"save_current_measurement", {cmd_save_current_measurement, true}},
      {"list_parsers", {cmd_list_parsers, false}},
      {"run_rhai_parser", {cmd_run_rhai_parser, false}},
      {"get_sync_status", {cmd_get_sync_status, false}},
      {"sync_to_cloud", {cmd_sync_to_cloud, true}},
      {"register_fcm_token", {cmd_register_fcm_token, false}},
      {"submit_dev_request", {cmd_submit_dev_request, true}},
  };
  return table;
}

// Runs one body; whatever it throws becomes the error reply, and the program goes on.
void run_guarded(Body body, const CommandContext& ctx, Invocation& inv) {
  try {
    // Made inside the try, viewing the command and arguments held by inv, which outlive the body's
    // call.
    const ArgReader args(inv.cmd, inv.args);
    body(ctx, inv, args);
  } catch (const std::exception& e) {
    // An exception's message goes to the page as it is; anything else becomes "command <name>
    // failed".
    inv.responder.reject(e.what());
  } catch (...) {
    inv.responder.reject("command " + inv.cmd + " failed");
  }
}

}  // namespace

bool invoke_handler(const CommandContext& context, shell::Invocation& invocation) {
  // An unknown name returns false and leaves the invocation and its responder untouched.
  auto it = command_table().find(invocation.cmd);
  if (it == command_table().end()) return false;
  // Copied out of the table, so the task keeps nothing that points into it.
  const Command command = it->second;
  // Inline commands run to their end before true is returned.
  if (!command.task) {
    run_guarded(command.body, context, invocation);
    return true;
  }
  // The task reads the arguments itself, so a refusal of a task command comes from the task.
  context.app.tasks->spawn(
      [context, body = command.body, inv = std::move(invocation)](std::stop_token) mutable {
        // The context is copied into the task and the invocation moved, so the caller's invocation
        // must not be used after spawn; the stop token is not looked at, and true means only that
        // the command was taken, its reply coming later from the task.
        run_guarded(body, context, inv);
      });
  return true;
}

}  // namespace kalvex::app
