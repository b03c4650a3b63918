// The texts of the backup operation: its short name, its summary, the
// summary line of a file selection, the exclusion words and the fallback
// text of a failed run. The summary is laid out for the engine's rich text
// display: tags, tab points and U+F800 (the formatter's literal toggle) are
// part of it, and callers match the summary event by module and code.
#pragma once

namespace DaProcessor::BackupTexts {

inline constexpr const char16_t* kShortName = u"Backing up";
inline constexpr const char16_t* kFailed = u"Unknown error during backup operation.";
inline constexpr const char16_t* kExcludeHidden = u"Hidden files";
inline constexpr const char16_t* kExcludeSystem = u"System files";
inline constexpr const char16_t* kExcludeMask = u"Files matching mask";

// {0} the selection's display name.
inline constexpr const char16_t* kBackupFiles =
    u"<bold>Backup files and folders</bold>\uF800:\t<indent value=10>\uF800<endl/>                        \"{0}\"\uF800</indent><indent value=4>\uF800<endl/></tabpoint></indent>";

// {0} sources, {1} target, {2} description, {3} password set, {4} increment
// type, {5} incremental allowed (not shown), {6} compression, {7} has a
// description, {8} target is a file, {9} split, {10} split size, {11} any
// exclusion, {12} the exclusions, {13} masks on, {14} the masks, {15} the
// media question switched off (1 first medium, 2 tape overwrite).
inline constexpr const char16_t* kBackupStarted =
    u"<bold>Create {4, choice, 0#Full|1#Incremental|2#Differential} Backup Archive</bold><endl/><tabpoint value=30><indent value=4>From\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{0}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>{8, choice, 0#To\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{1}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>|1#To file\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">\"{1}\"</textcolor>\uF800</indent><indent value=4>\uF800<endl/>}{3, choice,0#|1#\uF800<textcolor value=0x00ff0000>Password protected</textcolor><endl/>\uF800}Compression\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{6, choice,0#None|1#Normal|2#High|3#Maximum}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>{9, choice, 0#|1#File Split\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{10}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>}{11, choice, 0#|1#Exclude\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{12}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>}{13, choice, 0#|1#Match criterion\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{14}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>}{15, choice, 0#|0<{15, choice, 0#|1#Ask for the first media|2#Ask before tape overwriting}\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{15, choice, 0#|0<No}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>}{7, choice, 0#|1#Description\uF800:\t<indent value=10>\uF800<endl/><textcolor value=\"navyblue\">\"{2}\"</textcolor>\uF800</indent><indent value=4>\uF800<endl/>}</indent>";

}  // namespace DaProcessor::BackupTexts
