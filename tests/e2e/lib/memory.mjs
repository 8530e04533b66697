// Memory of a test window and of the web process it started, read from /proc (benchmarks only).
import fs from "node:fs";

const pids = () => fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d));

// The session's window process: the test window whose environment names this home.
export function findWindow(binary, dirs) {
  for (const pid of pids()) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0] !== binary) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`CORVANTIS_HOME=${dirs.corvantis}`)) return Number(pid);
    } catch {}
  }
  throw new Error("the window process was not found");
}

// The web process the window started (its child), or null.
export function webProcessOf(windowPid) {
  for (const pid of pids()) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid !== windowPid) continue;
      if (fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0].endsWith("WebKitWebProcess")) return Number(pid);
    } catch {}
  }
  return null;
}

// Resident memory of a process in MB: rss, its anonymous part (library pages come and go with the
// machine's memory pressure, the heap does not), pss; or null when the process is gone.
export function residentOf(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    const kb = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? NaN) / 1024;
    let pss = NaN;
    try { pss = kb(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"), "Pss"); } catch {}
    return { rss: kb(status, "VmRSS"), anon: kb(status, "RssAnon"), pss };
  } catch {
    return null;
  }
}

// Where a process's anonymous resident memory lies, in MB: the C heap ("[heap]"), anonymous
// mappings of 64 MB or more of address space (the script engine reserves its heaps so), and
// smaller anonymous mappings (malloc's large blocks, thread stacks, the allocator's pages).
export function anonymousSplit(pid) {
  let text;
  try { text = fs.readFileSync(`/proc/${pid}/smaps`, "utf8"); } catch { return null; }
  const out = { heap: 0, large: 0, small: 0 };
  let kind = null;
  for (const line of text.split("\n")) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1048576;
      const name = head[3];
      kind = name === "[heap]" ? "heap" : name === "" ? (size >= 64 ? "large" : "small") : null;
      continue;
    }
    if (kind && line.startsWith("Anonymous:")) out[kind] += Number(/(\d+)/.exec(line)[1]) / 1024;
  }
  return out;
}

// CPU time (user and kernel) a process has used so far, in ms; NaN when it is gone.
export function cpuMsOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return ((Number(f[11]) + Number(f[12])) * 1000) / 100;
  } catch {
    return NaN;
  }
}
