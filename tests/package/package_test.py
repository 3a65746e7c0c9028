#!/usr/bin/env python3
"""The Debian package built from a build folder, checked as a desktop would use it: lint, the
desktop entry and metainfo, the Markdown association, and the installed entry's Exec line started
on a private X display with a note, then again with another.

    python3 tests/package/package_test.py BUILD_DIR
"""
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENTRY = 'com.fenmore.lw.desktop'
WM_CLASS = 'com.fenmore.lw'
# Generous: a sanitizer build on a busy machine starts slowly.
WAIT = 180


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def wait_for(what, probe, timeout=WAIT):
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f'timed out waiting for {what}')
        time.sleep(0.2)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='lorewell-package-')
        cls.archive, cls.deb = run(os.path.join(SOURCE, 'scripts/package'), BUILD, cls.tmp).strip().splitlines()[-2:]
        cls.root = os.path.join(cls.tmp, 'root')
        run('dpkg-deb', '-x', cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_package_passes_lint_and_validation(self):
        self.assertRegex(os.path.basename(self.deb), r'^lorewell_\d+\.\d+\.\d+_[a-z0-9]+\.deb$')
        lint = subprocess.run(['lintian', '--tag-display-limit', '0', self.deb], capture_output=True, text=True)
        errors = [line for line in lint.stdout.splitlines() if line.startswith('E:')]
        self.assertEqual(errors, [], lint.stdout + lint.stderr)
        share = os.path.join(self.root, 'usr/share')
        run('desktop-file-validate', os.path.join(share, 'applications', ENTRY))
        run('appstreamcli', 'validate', '--no-net', '--pedantic', os.path.join(share, 'metainfo/com.fenmore.lw.metainfo.xml'))

        fields = {f: run('dpkg-deb', '-f', self.deb, f).strip() for f in ('Depends', 'Recommends')}
        # From the binaries: the toolkit, the web view and the C++ runtime at least.
        for lib in ('libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libstdc++6', 'libsqlite3-0'):
            self.assertIn(lib, fields['Depends'])
        self.assertIn('libreoffice-writer', fields['Recommends'])
        # The program is started by its link in /usr/bin and finds its window module beside itself.
        self.assertEqual(os.readlink(os.path.join(self.root, 'usr/bin/lorewell')), '../lib/lorewell/lorewell')
        self.assertTrue(os.path.isfile(os.path.join(self.root, 'usr/lib/lorewell/lorewell-window.so')))
        for size in (16, 32, 48, 128, 256, 512):
            icon = os.path.join(share, f'icons/hicolor/{size}x{size}/apps/com.fenmore.lw.png')
            with open(icon, 'rb') as f:
                head = f.read(24)
            self.assertEqual(head[:8], b'\x89PNG\r\n\x1a\n', icon)
            self.assertEqual((int.from_bytes(head[16:20], 'big'), int.from_bytes(head[20:24], 'big')), (size, size))

    def test_the_program_archive_holds_what_a_user_install_replaces(self):
        import tarfile
        with tarfile.open(self.archive) as tar:
            self.assertEqual(sorted(tar.getnames()), ['lorewell/lorewell', 'lorewell/lorewell-window.so'])
            for name in tar.getnames():
                with open(os.path.join(self.root, 'usr/lib', name), 'rb') as f:
                    self.assertEqual(tar.extractfile(name).read(), f.read(), name)

    def test_a_user_install_lays_out_the_same_files(self):
        dest = os.path.join(self.tmp, 'dest')
        env = dict(os.environ, DESTDIR=dest, PREFIX='/home/someone/.local')
        run(os.path.join(SOURCE, 'scripts/install-files'), BUILD, dest, '/home/someone/.local', env=env)

        def files(top):
            out = set()
            for d, _, names in os.walk(top):
                out.update(os.path.relpath(os.path.join(d, n), top) for n in names)
            return out

        packaged = {f for f in files(os.path.join(self.root, 'usr')) if not f.startswith('share/doc/')}
        self.assertEqual(files(os.path.join(dest, 'home/someone/.local')), packaged)

    def test_markdown_opens_from_the_file_manager_in_one_window_of_the_installed_program(self):
        home = os.path.join(self.tmp, 'home')
        notes = os.path.join(self.tmp, 'notes')
        os.makedirs(notes, exist_ok=True)
        first, second = os.path.join(notes, '会议记录.md'), os.path.join(notes, 'plan b.markdown')
        for path, text in ((first, '# 会议记录\n\n下周一开会。\n'), (second, '# Plan B\n\nkeep going\n')):
            with open(path, 'w') as f:
                f.write(text)
        share = os.path.join(self.root, 'usr/share')
        # What the package's trigger does on a real system.
        run('update-desktop-database', os.path.join(share, 'applications'))
        env = {
            'HOME': home,
            'PATH': os.path.join(self.root, 'usr/bin') + ':' + os.environ.get('PATH', '/usr/bin:/bin'),
            'XDG_DATA_DIRS': share,
            'XDG_DATA_HOME': os.path.join(home, '.local/share'),
            'XDG_CONFIG_HOME': os.path.join(home, '.config'),
            'XDG_CACHE_HOME': os.path.join(home, '.cache'),
            'XDG_RUNTIME_DIR': os.path.join(home, 'run'),
            'LANG': 'C.UTF-8',
        }
        os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700, exist_ok=True)
        self.assertEqual(run('xdg-mime', 'query', 'default', 'text/markdown', env=env).strip(), ENTRY)

        with open(os.path.join(share, 'applications', ENTRY)) as f:
            exec_line = re.search(r'^Exec=(.*)$', f.read(), re.M).group(1).split()
        self.assertEqual(exec_line, ['lorewell', '%F'])

        # A login entry left by a build that ran before: the installed program points it at itself.
        login_entry = os.path.join(env['XDG_CONFIG_HOME'], 'autostart/lorewell.desktop')
        os.makedirs(os.path.dirname(login_entry), exist_ok=True)
        with open(login_entry, 'w') as f:
            f.write('[Desktop Entry]\nType=Application\nName=Lorewell\n'
                    'Exec="/home/someone/src/lorewell/build/release/lorewell" --start-minimized\nTerminal=false\n')

        xvfb = subprocess.Popen(['Xvfb', '-displayfd', '1', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp',
                                 '-noreset'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        app = None
        try:
            env.update({
                'DISPLAY': ':' + xvfb.stdout.readline().decode().strip(),
                'DBUS_SESSION_BUS_ADDRESS': bus.stdout.readline().strip(),
                'GDK_BACKEND': 'x11', 'NO_AT_BRIDGE': '1',
                'WEBKIT_DISABLE_COMPOSITING_MODE': '1', 'WEBKIT_DISABLE_DMABUF_RENDERER': '1',
                'LIBGL_ALWAYS_SOFTWARE': '1', 'ASAN_OPTIONS': 'detect_leaks=0',
            })

            def launch(path):
                args = [path if a == '%F' else a for a in exec_line]
                # Into a file: a pipe nobody reads would stop the program once full.
                log = open(os.path.join(self.tmp, os.path.basename(path) + '.log'), 'w+')
                proc = subprocess.Popen(args, env=env, cwd=home, stdout=log, stderr=subprocess.STDOUT)
                proc.output = lambda: (log.seek(0), log.read())[1]
                self.addCleanup(log.close)
                return proc

            app = launch(first)

            def windows():
                """The top-level windows of the entry's class, at least the window's least size."""
                tree = run('xwininfo', '-root', '-tree', env=env)
                return [m for m in re.findall(r'\("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)', tree)
                        if int(m[2]) >= 900 and int(m[3]) >= 600]

            def window_up():
                if app.poll() is not None:
                    raise AssertionError('the program ended: ' + app.output())
                return windows()

            shown = wait_for('the window', window_up)
            self.assertEqual([(m[0], m[1]) for m in shown], [(WM_CLASS, WM_CLASS)])

            with open(login_entry) as f:
                self.assertIn('Exec="%s" --start-minimized\n' % os.path.join(self.root, 'usr/bin/lorewell'), f.read())

            database = os.path.join(env['XDG_DATA_HOME'], 'com.fenmore.lw', 'app.db')

            def opened():
                if not os.path.exists(database):
                    return None
                try:
                    with sqlite3.connect(f'file:{database}?mode=ro', uri=True, timeout=5) as db:
                        return {r[0] for r in db.execute(
                            'SELECT source_file_path FROM notes WHERE is_deleted = 0 AND source_file_path IS NOT NULL')}
                except sqlite3.OperationalError:
                    return None  # not made yet

            wait_for('the first note', lambda: first in (opened() or set()))

            again = launch(second)
            self.assertEqual(again.wait(timeout=WAIT), 0, again.output())
            wait_for('the second note in the running window', lambda: second in (opened() or set()))
            self.assertIsNone(app.poll(), 'the first instance ended: ' + app.output())
            self.assertEqual(len(windows()), 1, 'one window, not two')
        finally:
            for p in (app, bus, xvfb):
                if p and p.poll() is None:
                    p.send_signal(signal.SIGTERM)
                    try:
                        p.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
            for p in (bus, xvfb):
                p.stdout.close()


if __name__ == '__main__':
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
