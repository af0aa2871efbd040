# The Ansible module in contrib/ansible, run by ansible-playbook against
# localhost over a sandbox laid out as the certstore tests lay theirs out:
# a first run changes what the playbook asks for, a second run nothing, a
# check run predicts the first and leaves every byte and mode as it was,
# and a failing task carries certstore's own message.
#
# usage: ansible_module_test.py CERTSTORE MODULE_DIR OPENSSL
# Exits 77 (skipped) when ansible-playbook is not installed.
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

CERTSTORE, MODULE_DIR, OPENSSL = sys.argv[1:4]
PLAYBOOK_PROGRAM = shutil.which('ansible-playbook')
HERE = os.path.dirname(os.path.abspath(__file__))

# The module files whose presence marks the five store features installed.
MODULES = ['varnholtinterface.so', 'drivers/telemetry_client.so', 'plugins/unified_gateway.so',
           'controller_plus_ethernet.so', 'substation_messaging_client.so']

# The playbook under test: a task per kind of change, named so that the
# runs can be compared task by task.
PLAYBOOK = '''
- hosts: localhost
  gather_facts: false
  module_defaults:
    certstore:
      certstore: "{{ certstore_program }}"
      root: "{{ sandbox }}"
  tasks:
    - name: organisation
      certstore: {command: organization, name: Example Works}
    - name: every store
      certstore: {command: install}
    - name: varnholt from the site PKI
      certstore: {command: import, feature: Varnholt, file: "{{ files }}/varnholt.p12",
                  password_file: "{{ files }}/p12.pass"}
    - name: opc ua instance
      certstore: {command: ua_create, name: Main Site}
    - name: trusted peer
      certstore: {command: trust_add, feature: Unified Gateway, file: "{{ files }}/peer.pem"}
'''
TASKS = ['organisation', 'every store', 'varnholt from the site PKI', 'opc ua instance', 'trusted peer']


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def snapshot(root):
    """Every path below `root` with its type and permission bits, and the
    bytes of each file or the target of each link."""
    seen = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode):
                with open(path, 'rb') as f:
                    held = f.read()
            elif stat.S_ISLNK(st.st_mode):
                held = os.readlink(path)
            else:
                held = None
            seen[os.path.relpath(path, root)] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), held)
    return seen


@unittest.skipIf(PLAYBOOK_PROGRAM is None, 'ansible-playbook is not installed')
class AnsibleModule(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='libcert-ansible-')
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.sandbox = os.path.join(self.work, 'root')
        self.files = os.path.join(self.work, 'files')
        for module in MODULES:
            path = os.path.join(self.sandbox, 'app', module)
            os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
            open(path, 'w').close()
        os.makedirs(self.files)
        # The directories the tool trusts are writable by their owner only,
        # whatever the umask made of them.
        for top, dirs, _ in os.walk(self.sandbox):
            for d in [top] + [os.path.join(top, d) for d in dirs]:
                os.chmod(d, 0o755)
        self.make_files()
        with open(os.path.join(self.work, 'inventory'), 'w') as f:
            f.write('localhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n')
        with open(os.path.join(self.work, 'vars.json'), 'w') as f:
            json.dump({'certstore_program': CERTSTORE, 'sandbox': self.sandbox, 'files': self.files}, f)

    def make_files(self):
        """A PKCS#12 file with its password in a file, and a peer certificate."""
        def openssl(*args):
            r = run([OPENSSL] + list(args), cwd=self.files)
            self.assertEqual(r.returncode, 0, r.stderr)
        openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'varnholt.key', '-out',
                'varnholt.crt', '-subj', '/CN=varnholt.example', '-days', '400')
        with open(os.path.join(self.files, 'p12.pass'), 'w') as f:
            f.write('a p12 secret\n')
        os.chmod(os.path.join(self.files, 'p12.pass'), 0o600)
        openssl('pkcs12', '-export', '-in', 'varnholt.crt', '-inkey', 'varnholt.key', '-out', 'varnholt.p12',
                '-passout', 'file:p12.pass')
        openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'peer.key', '-out', 'peer.pem',
                '-subj', '/CN=peer.example', '-days', '30')

    def thumbprint(self, name):
        r = run([OPENSSL, 'x509', '-in', os.path.join(self.files, name), '-noout', '-fingerprint', '-sha1'])
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip().split('=', 1)[1].replace(':', '')

    def playbook(self, text, *extra):
        """Runs `text` as a playbook; returns its exit status and, per task
        name, the module's result."""
        path = os.path.join(self.work, 'playbook.yml')
        with open(path, 'w') as f:
            f.write(text)
        home = os.path.join(self.work, 'home')
        os.makedirs(home, exist_ok=True)
        env = {
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'HOME': home,
            'LANG': 'C.UTF-8',
            # The callback is loaded from the source tree: no bytecode there.
            'PYTHONDONTWRITEBYTECODE': '1',
            'ANSIBLE_LIBRARY': MODULE_DIR,
            'ANSIBLE_CALLBACK_PLUGINS': os.path.join(HERE, 'callback'),
            'ANSIBLE_STDOUT_CALLBACK': 'task_results',
            'ANSIBLE_NOCOLOR': '1',
            'ANSIBLE_RETRY_FILES_ENABLED': '0',
            'ANSIBLE_GATHERING': 'explicit',
            'ANSIBLE_LOCAL_TEMP': os.path.join(self.work, 'ansible-local'),
            'ANSIBLE_REMOTE_TEMP': os.path.join(self.work, 'ansible-remote'),
            'ANSIBLE_CONFIG': os.path.join(self.work, 'no-ansible.cfg'),
            'ANSIBLE_DEPRECATION_WARNINGS': '0',
        }
        # Sanitizer settings reach the tool the module runs.
        env.update({k: v for k, v in os.environ.items() if k.endswith('SAN_OPTIONS')})
        r = run([PLAYBOOK_PROGRAM, '-i', os.path.join(self.work, 'inventory'),
                 '-e', '@' + os.path.join(self.work, 'vars.json'), path] + list(extra),
                cwd=self.work, env=env)
        try:
            report = json.loads(r.stdout)
        except ValueError:
            self.fail('ansible-playbook printed no JSON report (exit status %d)\nstdout: %s\nstderr: %s'
                      % (r.returncode, r.stdout, r.stderr))
        results = {}
        for play in report['plays']:
            for task in play['tasks']:
                results[task['task']['name']] = task['hosts']['localhost']
        self.assertEqual(report['stats']['localhost']['changed'],
                         sum(1 for result in results.values() if result.get('changed')))
        return r.returncode, results, r.stderr

    def changed_tasks(self, results):
        return [name for name in TASKS if results[name].get('changed')]

    def test_check_predicts_then_changes_once_then_nothing(self):
        fresh = snapshot(self.sandbox)
        status, predicted, err = self.playbook(PLAYBOOK, '--check')
        self.assertEqual(status, 0, err + json.dumps(predicted, indent=1))
        self.assertEqual(self.changed_tasks(predicted), TASKS)
        self.assertEqual(snapshot(self.sandbox), fresh, 'a check run changed the sandbox')

        status, first, err = self.playbook(PLAYBOOK)
        self.assertEqual(status, 0, err + json.dumps(first, indent=1))
        self.assertEqual(self.changed_tasks(first), self.changed_tasks(predicted))
        # The answers come from the tool: each names what it did.
        self.assertEqual(first['organisation']['result']['organization'], 'Example Works')
        self.assertEqual(len(first['trusted peer']['result']['added']), 1)
        imported = first['varnholt from the site PKI']['result']['stores'][0]['thumbprint']
        self.assertEqual(imported, self.thumbprint('varnholt.crt'))
        self.assertNotIn('a p12 secret', json.dumps(first))
        converged = snapshot(self.sandbox)

        status, second, err = self.playbook(PLAYBOOK)
        self.assertEqual(status, 0, err + json.dumps(second, indent=1))
        self.assertEqual(self.changed_tasks(second), [])
        self.assertEqual(snapshot(self.sandbox), converged)

        status, predicted, err = self.playbook(PLAYBOOK, '--check')
        self.assertEqual(status, 0, err + json.dumps(predicted, indent=1))
        self.assertEqual(self.changed_tasks(predicted), [])
        self.assertEqual(snapshot(self.sandbox), converged)

    def test_a_failing_task_carries_the_tools_message(self):
        failing = '''
- hosts: localhost
  gather_facts: false
  tasks:
    - name: unknown store
      certstore: {command: generate, feature: no such store, root: "{{ sandbox }}",
                  certstore: "{{ certstore_program }}"}
'''
        tool = run([CERTSTORE, '--root', self.sandbox, '--json', 'generate', 'no such store'])
        expected = json.loads(tool.stdout)['error']['message']
        self.assertIn('no such store', expected)
        status, results, err = self.playbook(failing)
        self.assertNotEqual(status, 0)
        result = results['unknown store']
        self.assertTrue(result.get('failed'), json.dumps(result, indent=1))
        self.assertEqual(result['msg'], expected)
        self.assertFalse(result['changed'])
        self.assertEqual(result['rc'], tool.returncode)


if __name__ == '__main__':
    if PLAYBOOK_PROGRAM is None:
        print('ansible-playbook is not installed: skipped')
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
