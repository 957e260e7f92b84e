// The fixed messages users read, and the texts added with them, in all sixteen
// languages. Columns: key, then zh, en, ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.

#include "base/i18n/translation_tables.h"

namespace zarv {

namespace {

constexpr KeyRow kUserMessageRows[] = {
#include "base/i18n/user_messages_rows.inc"
#include "base/i18n/controller_answer_rows.inc"
// Before the network's failures: a row that begins with its value ("%1 closed
// the connection unexpectedly") would take a whole sentence that ends in one.
#include "base/i18n/controller_deadline_rows.inc"
#include "base/i18n/network_failure_rows.inc"
#include "base/i18n/kept_failure_rows.inc"
#include "base/i18n/listener_refusal_rows.inc"
#include "base/i18n/lan_binding_rows.inc"
#include "base/i18n/box_write_failure_rows.inc"
#include "base/i18n/unsaved_changes_message_rows.inc"
#include "base/i18n/failure_explanation_rows.inc"
#include "base/i18n/bounded_input_rows.inc"
#include "base/i18n/update_package_failure_rows.inc"
#include "base/i18n/language_follow_rows.inc"
#include "base/i18n/core_log_line_rows.inc"
#include "base/i18n/stored_damage_message_rows.inc"
#include "base/i18n/stored_bound_message_rows.inc"
#include "base/i18n/failure_texts_rows.inc"
#include "base/i18n/system_proxy_program_rows.inc"
};

} // namespace

std::span<const KeyRow> userMessageRows() { return kUserMessageRows; }

} // namespace zarv
