/*
 * Builds the sh text that puts a status recorder on a server, removes it or prints what it logged,
 * and turns the replies into outcomes and samples. The install and remove calls share one shell
 * prologue and answer with TV_OK or TV_ERR lines, which recorderOutcome maps to a status. Backlog
 * lines take another path: each is rewritten as sampling-script output, read by parseReading and
 * compared with an earlier line by derive. No state is kept between calls.
 */
#include "recorder.h"

#include "base/text.h"
#include "scripts.h"
#include "shfiles.h"

namespace tolmvps {

namespace {

constexpr long long kMaxGap = 180;  // seconds between lines that give a rate

// Shared head of the install and remove calls: the folder, the line, and a
// clean-up that leaves nothing half done behind.
std::string callHead() {
  // tv_rec is left open here: each caller appends its steps, the closing brace and the call.
  // Failures return instead of exiting, so the session's shell lives on and TV_END=1 still
  // follows. Single quotes keep $HOME in the cron line unexpanded, so kCronLine must not contain
  // one. `made` stays empty unless this run creates the folder, and only then does tv_rec_fail
  // delete all of it. The echo x keeps trailing newlines in the comparison, which $( ) would
  // strip.
  return "tv_rec() {\n"
         "  [ -n \"$HOME\" ] || { echo TV_ERR=home; return; }\n"
         "  d=\"$HOME/.tolm-record\"\n"
         "  line='" + std::string(kCronLine) + "'\n"
         "  tv_rec_fail() { rm -f \"$d/record.sh.tmp\" \"$d/cron.old\" \"$d/cron.new\"; "
         "[ -z \"$made\" ] || rm -rf \"$d\"; echo \"TV_ERR=$1\"; }\n"
         // The crontab copied exactly, or a failure: a short copy would lose
         // the user's lines.
         "  tv_rec_copy() { crontab -l > \"$d/cron.old\" 2> /dev/null && "
         "[ \"$(crontab -l 2> /dev/null; echo x)\" = \"$(cat \"$d/cron.old\"; echo x)\" ]; }\n"
         "  made=\n";
}

}  // namespace

// The script is renamed into place before the crontab is touched, so a new cron line never points
// at an absent or half-written script. A repeated install replaces the script but adds no second
// line, since grep first looks for the exact whole line. The no-crontab mark remembers that the
// user had none, which recorderRemoveCall relies on.
std::string recorderInstallCall() {
  // Goes into a quoted here-document, so the shell expands nothing in it. It must end in a
  // newline, or the closing TV_RECORD_SH_END would not stand on its own line.
  std::string script(shellFile("record.sh").value_or(""));
  return callHead() +
         "  command -v crontab > /dev/null 2>&1 || { echo TV_ERR=nocron; return; }\n"
         "  if [ ! -d \"$d\" ]; then\n"
         "    [ ! -e \"$d\" ] || { echo TV_ERR=taken; return; }\n"
         "    mkdir -m 700 \"$d\" || { echo TV_ERR=write; return; }\n"
         "    made=1\n"
         // Ours too: what an install cut off (a killed connection) left.
         "  elif [ ! -f \"$d/record.sh\" ]; then\n"
         "    for x in \"$d\"/* \"$d\"/.[!.]*; do\n"
         "      case ${x##*/} in '*' | '.[!.]*' | record.sh.tmp | cron.old | cron.new | no-crontab | status.log) ;;\n"
         "        *) echo TV_ERR=taken; return ;;\n"
         "      esac\n"
         "    done\n"
         "  fi\n"
         "  if ! cat > \"$d/record.sh.tmp\" << 'TV_RECORD_SH_END'\n" +
         script +
         "TV_RECORD_SH_END\n"
         "  then tv_rec_fail write; return; fi\n"
         "  mv -f \"$d/record.sh.tmp\" \"$d/record.sh\" || { tv_rec_fail write; return; }\n"
         "  if crontab -l > /dev/null 2>&1; then\n"
         "    tv_rec_copy || { tv_rec_fail write; return; }\n"
         // A crontab without our line is the user's own: a mark of none
         // left by a cut-off earlier try is stale.
         "    grep -q -x -F -e \"$line\" \"$d/cron.old\" || rm -f \"$d/no-crontab\"\n"
         "  else\n"
         "    case $(crontab -l 2>&1) in *'no crontab'* | *'No such file'*) ;; *) tv_rec_fail cron; return ;; esac\n"
         "    : > \"$d/cron.old\" && : > \"$d/no-crontab\" || { tv_rec_fail write; return; }\n"
         "  fi\n"
         "  if ! grep -q -x -F -e \"$line\" \"$d/cron.old\"; then\n"
         "    tv_rec_new() { cat \"$d/cron.old\"; if [ -s \"$d/cron.old\" ] && [ -n \"$(tail -c 1 \"$d/cron.old\")\" ]; then echo; fi; printf '%s\\n' \"$line\"; }\n"
         "    tv_rec_new > \"$d/cron.new\" && [ \"$(cat \"$d/cron.new\"; echo x)\" = \"$(tv_rec_new; echo x)\" ] || { tv_rec_fail write; return; }\n"
         "    crontab \"$d/cron.new\" || { tv_rec_fail cron; return; }\n"
         "  fi\n"
         "  rm -f \"$d/cron.old\" \"$d/cron.new\"\n"
         "  echo TV_OK=1\n"
         "}\n"
         "tv_rec\n"
         "echo TV_END=1\n";
}

// The folder goes last, so a failed crontab change leaves the script that cron still calls. grep
// -v exits with 1 when no line remains, which is a valid result here, hence the test for at most
// 1. The crontab is deleted outright only if the install marked that there was none and nothing
// else has been added since.
std::string recorderRemoveCall() {
  return callHead() +
         "  [ -f \"$d/record.sh\" ] || { echo TV_OK=1; return; }\n"
         "  if command -v crontab > /dev/null 2>&1 && crontab -l > /dev/null 2>&1; then\n"
         "    tv_rec_copy || { tv_rec_fail write; return; }\n"
         "    if grep -q -x -F -e \"$line\" \"$d/cron.old\"; then\n"
         "      grep -v -x -F -e \"$line\" \"$d/cron.old\" > \"$d/cron.new\"\n"
         "      [ $? -le 1 ] && [ \"$(cat \"$d/cron.new\"; echo x)\" = \"$(grep -v -x -F -e \"$line\" \"$d/cron.old\"; echo x)\" ] || { tv_rec_fail write; return; }\n"
         "      if [ -f \"$d/no-crontab\" ] && [ ! -s \"$d/cron.new\" ]; then\n"
         "        crontab -r || { tv_rec_fail cron; return; }\n"
         "      else\n"
         "        crontab \"$d/cron.new\" || { tv_rec_fail cron; return; }\n"
         "      fi\n"
         "    fi\n"
         "  fi\n"
         "  rm -rf \"$d\" || { echo TV_ERR=write; return; }\n"
         "  echo TV_OK=1\n"
         "}\n"
         "tv_rec\n"
         "echo TV_END=1\n";
}

// The line count includes skipped lines, so it bounds the reading as well as the reply: 2000 lines
// of 400 bytes, plus 8 each for TV_REC= and the newline, make 816000 bytes, under the 1048576 of
// kBacklogLimit. A last line without its newline makes read fail and is not sent. The digits check
// keeps a malformed time away from the numeric test.
std::string recorderBacklogCall(long long after) {
  // At most kBacklogLines lines of kBacklogLineMax bytes, whatever the file
  // holds, so that the reply stays within kBacklogLimit.
  return "f=\"$HOME/.tolm-record/status.log\"\n"
         "if [ -r \"$f\" ]; then n=0; while [ $n -lt " + std::to_string(kBacklogLines) +
         " ] && IFS= read -r l; do n=$((n+1)); "
         "case $l in 'TVR1 '*) ;; *) continue ;; esac; "
         "[ ${#l} -le " + std::to_string(kBacklogLineMax) + " ] || continue; "
         "t=${l#TVR1 }; t=${t%% *}; case $t in '' | *[!0-9]*) continue ;; esac; "
         "[ \"$t\" -ge " + std::to_string(after) + " ] 2> /dev/null && printf 'TV_REC=%s\\n' \"$l\"; "
         "done < \"$f\"; fi\n"
         "echo TV_END=1\n";
}

tolm::status recorderOutcome(std::string_view reply) {
  for (const std::string& line : tolm::splitOn(reply, '\n')) {
    if (line == "TV_OK=1") return {};
    // Other output is passed over; the first TV_OK=1 or TV_ERR= line decides.
    if (line.rfind("TV_ERR=", 0) != 0) continue;
    std::string why = line.substr(7);
    if (why == "nocron") return tolm::error("服务器上没有 crontab，无法在关机期间记录");
    if (why == "taken")
      return tolm::error("服务器上已有不是面板放的 ~/.tolm-record，面板没有改动它");
    if (why == "write")
      return tolm::error("服务器上的文件写入失败（磁盘可能满了），crontab 和文件都没有改动");
    if (why == "cron") return tolm::error("服务器的 crontab 没有接受修改，面板没有改动它");
    return tolm::error("服务器上没有 HOME 目录，无法在关机期间记录");
  }
  return tolm::error("服务器没有回答记录脚本的安装结果");
}

namespace {

// "TVR1 t cpu u n s i ... M total avail swap swapfree L load1 N rx tx D total used"
std::optional<std::pair<long long, reading>> parseLine(std::string_view line) {
  std::vector<std::string> f = tolm::splitFields(line);
  // If there is no M, m ends at f.size() and the size test below fails before f[m + 5] is read. m
  // < 7 demands at least four cpu numbers, in fields 3 to 6.
  std::size_t m = 0;
  while (m < f.size() && f[m] != "M") ++m;
  // Besides the cpu numbers: TVR1 t cpu, then M 4, L 1, N 2, D 2.
  if (f.size() < 3 || f[0] != "TVR1" || f[2] != "cpu" || m < 7 || f.size() != m + 13 ||
      f[m + 5] != "L" || f[m + 7] != "N" || f[m + 10] != "D")
    return std::nullopt;
  long long t = 0;
  if (!tolm::parseInt(f[1], 1, 1LL << 40, t)) return std::nullopt;
  // Rebuilds the marker lines of tv_sample so that parseReading can do the checking. The zeros
  // fill columns that the record does not carry: in /proc/net/dev order the sent bytes are the
  // ninth number, after eight for receiving.
  std::string text = "TV_CPU=";
  for (std::size_t i = 2; i < m; ++i) text += f[i] + " ";
  text += "\nTV_MEM=MemTotal: " + f[m + 1] + "\nTV_MEM=MemAvailable: " + f[m + 2] +
          "\nTV_MEM=SwapTotal: " + f[m + 3] + "\nTV_MEM=SwapFree: " + f[m + 4] +
          "\nTV_LOAD=" + f[m + 6] + " 0 0\nTV_UP=0\nTV_NET=all: " + f[m + 8] +
          " 0 0 0 0 0 0 0 " + f[m + 9] + "\nTV_DF=all " + f[m + 11] + " " + f[m + 12] +
          " 0 0% /\n";
  auto r = parseReading(text);
  if (!r) return std::nullopt;
  return std::make_pair(t, std::move(*r));
}

}  // namespace

std::vector<sample> parseBacklog(std::string_view reply, long long after) {
  std::vector<sample> out;
  std::optional<std::pair<long long, reading>> prev;
  for (const std::string& line : tolm::splitOn(reply, '\n')) {
    if (line.rfind("TV_REC=", 0) != 0) continue;
    auto cur = parseLine(std::string_view(line).substr(7));
    if (!cur) continue;
    // A repeated or backward time is dropped without replacing prev, so the times in the result
    // strictly rise.
    if (prev && cur->first <= prev->first) continue;
    if (cur->first <= after) {
      prev = std::move(cur);  // the base for the first rate
      continue;
    }
    // With after = 100 and lines at 60, 120 and 400, the first is only a base, 120 gets rates over
    // 60 seconds, and 400 gets none because the gap of 280 exceeds kMaxGap. It still becomes the
    // base for the next line.
    bool near = prev && cur->first - prev->first <= kMaxGap;
    sample s = derive(cur->second, near ? &prev->second : nullptr,
                      near ? static_cast<double>(cur->first - prev->first) : 0, cur->first);
    out.push_back(s);
    prev = std::move(cur);
  }
  return out;
}

}  // namespace tolmvps
