# SPDX-License-Identifier: Zlib
"""contrib/slurm/quorvendalis.sbatch on a real one-node Slurm cluster, made
here in a temporary directory: munged with a key of its own, slurmctld and
slurmd on free loopback ports, run as root. The job array and the merge job
it submits must give the serial run's hit files, console and status.

The executable is QUORVENDALIS_EXE; the commands are beside this tree's
src/parallel. The test skips, saying why, where the Slurm and munge packages
are missing or their daemons cannot start."""

import base64
import gzip
import ipaddress
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

EXE = os.environ.get("QUORVENDALIS_EXE", "")
HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.realpath(os.path.join(HERE, "..", "..", "src", "parallel"))
SCRIPT = os.path.realpath(os.path.join(HERE, "..", "..", "contrib", "slurm", "quorvendalis.sbatch"))
HIT_FILES = ["Quorvendalis.hits.pattern%d.html" % n for n in (1, 2, 3, 4)]
NODE = "qnode"
COMMANDS = ["munged", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo", "scancel"]
# The daemons are in sbin, which a user's PATH may lack.
PATH = os.pathsep.join([os.environ.get("PATH", os.defpath), "/usr/sbin", "/sbin"])

# The fixtures, the timing mask and the file helpers of the front end's tests.
from parallel_test import IMITATIONS, lines_text, masked, read, read_or  # noqa: E402


def tail(path, count=8):
    lines = read_or(path).decode(errors="replace").rstrip("\n").splitlines()[-count:]
    return "\n  ".join([os.path.basename(path) + ":"] + (lines or ["(empty)"]))


def free_loopback_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def name_is_loopback(name):
    try:
        found = {a[4][0] for a in socket.getaddrinfo(name, None)}
    except OSError:
        return False
    return bool(found) and all(ipaddress.ip_address(a.split("%")[0]).is_loopback for a in found)


def without_slurm_variables(env):
    # A suite run inside a Slurm job must not make the script take itself for
    # one of its own jobs, nor reach the outer cluster.
    return {k: v for k, v in env.items() if not k.startswith(("SLURM_", "SBATCH_", "SQUEUE_", "SINFO_"))}


class Cluster:
    """munged, slurmctld and slurmd in a temporary directory, each a child of
    the test, stopped by the test's clean-up in reverse order of start."""

    def __init__(self, test):
        self.test = test
        # munged's socket path must fit a sockaddr_un.
        self.root = tempfile.mkdtemp(prefix="qs.")
        if len(self.root) > 60:
            shutil.rmtree(self.root)
            self.root = tempfile.mkdtemp(prefix="qs.", dir="/tmp")
        test.addCleanup(shutil.rmtree, self.root, True)
        test.addCleanup(self.reap)
        self.conf = os.path.join(self.root, "slurm.conf")
        self.env = dict(without_slurm_variables(os.environ), SLURM_CONF=self.conf, PATH=PATH)
        self.daemons = []
        self.logs = []

    def path(self, *names):
        return os.path.join(self.root, *names)

    def start(self):
        """Starts the daemons; returns None once the node is idle, else why not."""
        # Slurm binds its daemons to the address of this machine's name; where
        # that is no loopback address they get a UTS namespace named
        # localhost, or the cluster is not made.
        wrap = []
        if not name_is_loopback(socket.gethostname()):
            probe = None
            if shutil.which("unshare", path=PATH) and name_is_loopback("localhost"):
                probe = subprocess.run(["unshare", "--uts", "hostname", "localhost"], env=self.env,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if probe is None or probe.returncode != 0:
                return ("this machine's name %s resolves to an address that is not loopback, where the "
                        "daemons would listen, and no UTS namespace named localhost can be made here: %s"
                        % (socket.gethostname(), probe.stdout.decode(errors="replace").strip() if probe else
                           "no unshare"))
            wrap = ["unshare", "--uts", "sh", "-c", 'hostname localhost && exec "$0" "$@"']
        if not self.start_munged():
            return "munged does not start here\n  " + "\n  ".join(tail(p) for p in self.logs)
        for _ in range(3):
            self.write_config()
            ctld = self.spawn("slurmctld", wrap + ["slurmctld", "-D", "-i", "-f", self.conf])
            slurmd = self.spawn("slurmd", wrap + ["slurmd", "-D", "-N", NODE, "-f", self.conf])
            end = time.monotonic() + 45
            while time.monotonic() < end and ctld.poll() is None and slurmd.poll() is None:
                if self.node_state() == "idle":
                    return None
                time.sleep(0.25)
            why = "slurmctld and slurmd do not bring node %s to idle within 45 s here" % NODE
            if ctld.poll() is None and slurmd.poll() is None:
                break
            # A daemon that ended may have lost its port to another program;
            # the next attempt takes new ones.
            why = "slurmctld or slurmd ended at start (status %s, %s)" % (ctld.poll(), slurmd.poll())
            self.stop_daemon(slurmd)
            self.stop_daemon(ctld)
        return why + "\n  " + "\n  ".join(tail(p) for p in self.logs)

    def start_munged(self):
        os.mkdir(self.path("munge"), 0o700)
        key = self.path("munge", "munge.key")
        fd = os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, os.urandom(1024))
        os.close(fd)
        self.socket = self.path("munge", "socket")
        # --force: munged wants every directory above its socket searchable
        # by all, which a private temporary directory is not; only root
        # talks to this cluster.
        munged = self.spawn("munged", ["munged", "-F", "--force", "--key-file=" + key, "--socket=" + self.socket,
                                       "--pid-file=" + self.path("munge", "pid"),
                                       "--seed-file=" + self.path("munge", "seed"),
                                       "--log-file=" + self.path("munge", "log")])
        end = time.monotonic() + 20
        while time.monotonic() < end and munged.poll() is None:
            if os.path.exists(self.socket):
                return True
            time.sleep(0.05)
        return False

    def write_config(self):
        for d in ("state", "spool"):
            shutil.rmtree(self.path(d), True)
            os.mkdir(self.path(d), 0o700)
        ctld_port, node_port = free_loopback_ports(2)
        cpus = max(1, min(4, os.cpu_count() or 1))
        with open(self.conf, "w") as f:
            f.write("\n".join([
                "ClusterName=quorvendalis",
                "SlurmctldHost=localhost(127.0.0.1)",
                "SlurmctldPort=%d" % ctld_port,
                "SlurmdPort=%d" % node_port,
                "CommunicationParameters=NoInAddrAny,NoCtldInAddrAny",
                "SlurmUser=root",
                "SlurmdUser=root",
                "AuthType=auth/munge",
                "CredType=cred/munge",
                "AuthInfo=socket=" + self.socket,
                "StateSaveLocation=" + self.path("state"),
                "SlurmdSpoolDir=" + self.path("spool"),
                "SlurmctldPidFile=" + self.path("slurmctld.pid"),
                "SlurmdPidFile=" + self.path("slurmd.pid"),
                # In the foreground the daemons write the same to standard
                # error, which the test keeps from their first message on.
                "SlurmctldLogFile=" + self.path("slurmctld.log"),
                "SlurmdLogFile=" + self.path("slurmd.log"),
                # No cgroups: processes are tracked by their parents.
                "ProctrackType=proctrack/linuxproc",
                "TaskPlugin=task/none",
                "JobAcctGatherType=jobacct_gather/none",
                "AccountingStorageType=accounting_storage/none",
                "JobCompType=jobcomp/none",
                "MpiDefault=none",
                "SwitchType=switch/none",
                "MailProg=/bin/true",
                "SchedulerType=sched/builtin",
                "SelectType=select/cons_tres",
                "SelectTypeParameters=CR_Core",
                "SlurmdParameters=config_overrides",
                "ReturnToService=2",
                "MessageTimeout=10",
                "KillWait=2",
                "NodeName=%s NodeAddr=127.0.0.1 CPUs=%d State=UNKNOWN" % (NODE, cpus),
                "PartitionName=quorvendalis Nodes=%s Default=YES MaxTime=10 State=UP" % NODE,
            ]) + "\n")

    def spawn(self, name, argv):
        out = self.path(name + ".out")
        if out not in self.logs:
            self.logs.append(out)
        with open(out, "ab") as f:
            p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                                 env=self.env, cwd=self.root, start_new_session=True)
        self.daemons.append(p)
        self.test.addCleanup(self.stop_daemon, p)
        return p

    def stop_daemon(self, p):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=30)

    def command(self, *argv):
        return subprocess.run(list(argv), env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=30)

    def node_state(self):
        p = self.command("sinfo", "-h", "-N", "-n", NODE, "-o", "%t")
        return p.stdout.decode(errors="replace").strip() if p.returncode == 0 else ""

    def jobs(self):
        p = self.command("squeue", "-h", "-o", "%i %T")
        return p.stdout.decode(errors="replace").strip() if p.returncode == 0 else "(squeue failed)"

    def end_jobs(self):
        """Cancels what is still queued or running and waits until the node
        has let it go, its step daemons included, so that no job outlives
        the cluster."""
        if self.jobs():
            self.command("scancel", "--quiet", "--full", "--partition=quorvendalis")
        end = time.monotonic() + 30
        while time.monotonic() < end and (self.jobs() not in ("", "(squeue failed)") or self.strays()):
            time.sleep(0.25)

    def strays(self):
        """The processes of this cluster that neither the test started nor a
        daemon keeps as its helper (slurmctld's slurmscriptd): step daemons
        and jobs, known by the configuration they inherit."""
        mark = b"SLURM_CONF=" + os.fsencode(self.conf) + b"\0"
        ours = {os.getpid()} | {p.pid for p in self.daemons if p.poll() is None}
        found = []
        for name in os.listdir("/proc"):
            if name.isdigit() and int(name) not in ours:
                try:
                    parent = int(read("/proc/%s/stat" % name).rsplit(b")", 1)[1].split()[1])
                    if parent not in ours and mark in read("/proc/%s/environ" % name) + b"\0":
                        found.append(int(name))
                except (OSError, IndexError, ValueError):
                    pass
        return found

    def reap(self):
        """Last of the clean-up: whatever of the cluster outlived its daemons
        is ended by its process id."""
        end = time.monotonic() + 15
        while time.monotonic() < end and self.strays():
            time.sleep(0.25)
        for pid in self.strays():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


class RealSlurm(unittest.TestCase):
    def test_job_array_and_merge_job_give_the_serial_result(self):
        self.assertTrue(os.access(EXE, os.X_OK), "QUORVENDALIS_EXE names no executable: %r" % EXE)
        missing = [c for c in COMMANDS if shutil.which(c, path=PATH) is None]
        if missing:
            self.skipTest("Slurm or munge is not installed (slurmctld slurmd slurm-client munge): no %s"
                          % ", ".join(missing))
        if os.geteuid() != 0:
            self.skipTest("slurmd starts each job as its owner, which needs root; this test runs as uid %d"
                          % os.geteuid())
        cluster = Cluster(self)
        if os.statvfs(cluster.root).f_flag & os.ST_NOEXEC:
            self.skipTest("slurmd runs each job's script from its spool directory, and %s is mounted noexec"
                          % os.path.dirname(cluster.root))
        why = cluster.start()
        if why:
            self.skipTest("a one-node Slurm cluster cannot start here: " + why)
        self.addCleanup(cluster.end_jobs)

        base = tempfile.mkdtemp(prefix="qs-run.")
        self.addCleanup(shutil.rmtree, base, True)
        data = os.path.join(base, "data")
        os.mkdir(data)
        files = {"imitations.txt": IMITATIONS * 2, "f8.txt.gz": gzip.compress(lines_text(8, 3000), mtime=0)}
        files.update({"f%d.txt" % i: lines_text(i, 1500) for i in range(6)})
        for name, content in files.items():
            with open(os.path.join(data, name), "wb") as f:
                f.write(content)
        names = ["imitations.txt", "f0.txt", "f1.txt", "imitations.txt", "f8.txt.gz", "f2.txt", "f3.txt",
                 "none.txt", "f4.txt", "f5.txt"]
        with open(os.path.join(base, "list"), "wb") as f:
            f.write(b"".join(b"../data/" + n.encode() + b"\n" for n in names))
        answers = b"*\n\n*timeout*\nw1\n\n"
        for d in ("serial", "slurm"):
            os.mkdir(os.path.join(base, d))

        work = os.path.join(base, "slurm")
        env = dict(cluster.env, PATH=os.pathsep.join([SRC, cluster.env["PATH"]]))
        submit = subprocess.run([SCRIPT, "--exe", EXE, "--shards", "3", "../list"], cwd=work, env=env,
                                input=answers, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(submit.returncode, 0, submit.stderr)
        self.assertRegex(submit.stderr, rb"shards in job array [0-9]+, merge in job [0-9]+")
        rundirs = [os.path.join(work, d) for d in os.listdir(work) if d.startswith("Quorvendalis-run.")]
        self.assertEqual(len(rundirs), 1)
        self.assertGreater(len(read(os.path.join(rundirs[0], "shards")).split()), 1)

        # The merge job writes the status last, after the console.
        status = os.path.join(work, "Quorvendalis.status")
        end = time.monotonic() + 120
        while time.monotonic() < end and not read_or(status).endswith(b"\n"):
            time.sleep(0.25)
        outputs = "\n  ".join(tail(os.path.join(rundirs[0], n)) for n in sorted(os.listdir(rundirs[0]))
                               if n.startswith("slurm-"))
        if not read_or(status).endswith(b"\n"):
            self.fail("the merge job wrote no status within 120 s; queue: %r\n  %s\n  %s"
                      % (cluster.jobs(), outputs, "\n  ".join(tail(p) for p in cluster.logs)))

        serial = subprocess.run(["Quorvendalis", "../list"], executable=EXE, cwd=os.path.join(base, "serial"),
                                input=answers, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(serial.returncode, 1, serial.stderr)
        self.assertIn(b"Can't open ../data/none.txt file.", serial.stdout)
        self.assertEqual(read(status), b"%d\n" % serial.returncode, outputs)
        self.assertEqual(masked(read(os.path.join(work, "Quorvendalis.console"))), masked(serial.stdout), outputs)
        for name in HIT_FILES:
            self.assertEqual(read(os.path.join(work, name)), read(os.path.join(base, "serial", name)), name)

        # The hits as JSON lines: numbered from 1 in the console's order, and
        # each set's texts are its hit file's lines.
        records = [json.loads(line) for line in read(os.path.join(work, "Quorvendalis.hits.jsonl")).split(b"\n")
                   if line]
        self.assertEqual([r["hit"] for r in records], list(range(1, len(records) + 1)))
        self.assertGreater(len(records), 0)
        for n in (1, 2):
            texts = [r["text"].encode() if "text" in r else base64.b64decode(r["text_base64"])
                     for r in records if r["set"] == n]
            self.assertTrue(texts)
            self.assertIn(b"".join(t + b"\n" for t in texts), read(os.path.join(base, "serial", HIT_FILES[n - 1])))


if __name__ == "__main__":
    unittest.main()
