#!/usr/bin/env python3
# Median phase times (us) of the envshim runs and env runs in `perf script` output of the
# tracepoints that bench/envshim/phases records.
import re, sys, statistics
ev = re.compile(r'^\s*(\S+)\s+(\d+)\s+\[\d+\]\s+([\d.]+):\s+(\S+):\s*(.*)$')
runs = {}      # envshim pid -> dict
child_of = {}  # child pid -> envshim pid
cur = {}
lastread = {}
for line in open(sys.argv[1]):
    m = ev.match(line)
    if not m: continue
    comm, pid, t, name, rest = m.group(1), int(m.group(2)), float(m.group(3))*1e6, m.group(4), m.group(5)
    if name == 'sched:sched_process_exec':
        if 'envshim' in rest and 'filename=' in rest and rest.split('filename=')[1].split()[0].endswith('/envshim'):
            runs[pid] = {'exec': t}
        elif comm != 'envshim' and pid in child_of:
            runs[child_of[pid]]['child_exec'] = t
    r = runs.get(pid)
    if name == 'syscalls:sys_enter_read' and r is not None and 'fd: 0x00000000' in rest:
        r.setdefault('first_read', t)
        lastread[pid] = t
    if name == 'syscalls:sys_exit_read' and r is not None and rest.strip().endswith('0x0') and 'read_eof' not in r and pid in lastread:
        r['read_eof'] = t
    if name == 'syscalls:sys_enter_clone3' and r is not None:
        r['spawn'] = t
    if name == 'syscalls:sys_exit_clone3' and r is not None and 'child' not in r:
        v = int(rest.split()[0], 16) if rest.split() else 0
        if 0 < v < 1 << 31:
            r['child'] = v; child_of[v] = pid
    if name == 'sched:sched_process_exit':
        p = int(re.search(r'pid=(\d+)', rest).group(1))
        if p in child_of: runs[child_of[p]]['child_exit'] = t
        elif p in runs: runs[p]['exit'] = t
    if name == 'syscalls:sys_exit_wait4':
        v = int(rest.split()[0], 16)
        if r is not None and v == r.get('child'): r['waited'] = t
        elif v in runs: runs[v]['reaped'] = t
    if name == 'syscalls:sys_enter_exit_group' and r is not None:
        r['exit_group'] = t
phases = [('exec to first read of stdin', 'exec', 'first_read'),
          ('reading stdin', 'first_read', 'read_eof'),
          ('key, decode, decrypt, environment', 'read_eof', 'spawn'),
          ('spawn to child exec', 'spawn', 'child_exec'),
          ('child exec to child exit', 'child_exec', 'child_exit'),
          ('child exit to wait returning', 'child_exit', 'waited'),
          ('wait returning to exit_group', 'waited', 'exit_group'),
          ('exit_group to exit tracepoint', 'exit_group', 'exit'),
          ('exit to parent wait returning', 'exit', 'reaped'),
          ('whole (exec to reaped)', 'exec', 'reaped')]
done = [r for r in runs.values() if 'reaped' in r]
print('%d runs' % len(done))
for label, a, b in phases:
    xs = [r[b] - r[a] for r in done if a in r and b in r]
    if xs: print('  %-40s %8.0f us' % (label, statistics.median(xs)))
# env runs: the same pid execs env, then true.
envr = {}
for line in open(sys.argv[1]):
    m = ev.match(line)
    if not m: continue
    comm, pid, t, name, rest = m.group(1), int(m.group(2)), float(m.group(3))*1e6, m.group(4), m.group(5)
    if name == 'sched:sched_process_exec' and 'filename=/usr/bin/env' in rest:
        envr[pid] = {'exec': t}
    elif name == 'sched:sched_process_exec' and pid in envr:
        envr[pid]['true_exec'] = t
    if name == 'syscalls:sys_enter_execve' and pid in envr and 'true_execve' not in envr[pid]:
        envr[pid]['true_execve'] = t
    if name == 'sched:sched_process_exit':
        p = int(re.search(r'pid=(\d+)', rest).group(1))
        if p in envr: envr[p]['exit'] = t
    if name == 'syscalls:sys_exit_wait4':
        v = int(rest.split()[0], 16)
        if v in envr: envr[v]['reaped'] = t
done = [r for r in envr.values() if 'reaped' in r]
print('%d env runs' % len(done))
for label, a, b in [('env exec to true exec', 'exec', 'true_exec'), ('true exec to exit', 'true_exec', 'exit'),
                    ('exit to parent wait returning', 'exit', 'reaped'), ('whole', 'exec', 'reaped')]:
    xs = [r[b] - r[a] for r in done if a in r and b in r]
    if xs: print('  %-40s %8.0f us' % (label, statistics.median(xs)))
