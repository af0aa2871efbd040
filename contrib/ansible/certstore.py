#!/usr/bin/python3
# The certstore module: one certstore subcommand run with --json on the
# managed host. What changed, and why something failed, is what the tool
# answers; the module only builds the command line and hands the answer on.

DOCUMENTATION = r'''
---
module: certstore
short_description: Manage the data server's certificate stores with certstore
description:
  - Runs one C(certstore) subcommand with C(--json) and reports the tool's
    own C("changed") answer. The changing subcommands are idempotent, so a
    second run of the same task reports no change.
  - In check mode the subcommand runs with C(--dry-run) and the result is
    the tool's prediction; nothing on disk changes.
  - A failure carries the tool's error message.
options:
  command:
    description: What to do.
    required: true
    type: str
    choices: [install, generate, reissue, import, accept, remove, trust_add,
              trust_remove, ua_create, ua_remove, ua_accept, organization, renew]
  feature:
    description:
      - Store feature (id, store name or friendly name). Required by
        generate, reissue, import, accept, remove, trust_add and
        trust_remove; limits renew to that feature's stores.
    type: str
  index:
    description: Instance index of the store (the tool's default is 0).
    type: int
  name:
    description: The OPC UA instance name (ua_create, ua_remove, ua_accept) or the organisation to register (organization).
    type: str
  file:
    description:
      - import, the certificate file (PEM with its key, PKCS#12, or with
        I(key) a certificate file); accept and ua_accept, the certificate the
        CA issued (ua_accept also a PKCS#12 file, with I(password_file));
        trust_add, the certificates to trust (PEM, DER or PKCS#7).
    type: path
  key:
    description: import, the certificate's private key file.
    type: path
  password_file:
    description: import and ua_accept, a file whose first line is the PKCS#12 file's password.
    type: path
  key_password_file:
    description: import, a file whose first line is the key file's password.
    type: path
  thumbprint:
    description: trust_remove, the SHA-1 thumbprint (40 hex digits) of the certificate to remove.
    type: str
  days:
    description: Validity of new certificates in days (generate, reissue, ua_create, renew).
    type: int
  within:
    description: renew, what expires within this many days (the tool's default is 30).
    type: int
  ua:
    description: renew, OPC UA instances whose certificates are renewed too.
    type: list
    elements: str
  force:
    description:
      - import, an expired, badly signed or not yet valid certificate too;
        renew, even when the clock looks wrong.
    type: bool
    default: false
  deploy_hook:
    description: reissue, import, accept, renew; a shell command run once for each replaced certificate.
    type: str
  deploy_hook_timeout:
    description: Seconds after which the deploy hook is stopped.
    type: int
  root:
    description: Sandbox root (profile/, app/ and registry/ below it) instead of the machine's locations.
    type: path
  certstore:
    description: The certstore program, a path or a name looked up on PATH.
    type: path
    default: certstore
notes:
  - Passwords are never passed on the command line; name a file that only
    its owner can read.
  - remove and ua_remove run without asking (C(--yes)).
'''

EXAMPLES = r'''
- name: Every installed store has a certificate
  certstore:
    command: install

- name: The OPC UA instance has its certificate
  certstore:
    command: ua_create
    name: Main Site

- name: Varnholt trusts the gateway
  certstore:
    command: trust_add
    feature: Varnholt
    file: /etc/dataserver/peers/gateway.pem

- name: A certificate with its key from the site PKI
  certstore:
    command: import
    feature: Varnholt
    file: /root/varnholt.pfx
    password_file: /root/varnholt.pass
'''

RETURN = r'''
changed:
  description: The tool's answer (in check mode its prediction).
  type: bool
  returned: always
result:
  description: The JSON document the tool printed.
  type: dict
  returned: when the tool printed one
rc:
  description: The tool's exit status.
  type: int
  returned: when the tool ran
cmd:
  description: The command line that ran.
  type: list
  returned: when the tool ran
'''

import json

from ansible.module_utils.basic import AnsibleModule

# Each command: the subcommand's words, the positional arguments in order
# (module parameters), the options it takes (module parameter -> flag),
# the module parameters it requires, and extra flags it always gets.
_HOOK = {'deploy_hook': '--deploy-hook', 'deploy_hook_timeout': '--deploy-hook-timeout'}
COMMANDS = {
    'install': (['install'], [], {}, [], []),
    'generate': (['generate'], ['feature'], {'index': '--index', 'days': '--days'}, ['feature'], []),
    'reissue': (['reissue'], ['feature'], dict({'index': '--index', 'days': '--days'}, **_HOOK), ['feature'], []),
    'import': (['import'], ['feature', 'file'],
               dict({'index': '--index', 'key': '--key', 'password_file': '--password-file',
                     'key_password_file': '--key-password-file', 'force': '--force'}, **_HOOK),
               ['feature', 'file'], []),
    'accept': (['accept'], ['feature', 'file'], dict({'index': '--index'}, **_HOOK), ['feature', 'file'], []),
    'remove': (['remove'], ['feature'], {'index': '--index'}, ['feature'], ['--yes']),
    'trust_add': (['trust', 'add'], ['feature', 'file'], {'index': '--index'}, ['feature', 'file'], []),
    'trust_remove': (['trust', 'remove'], ['feature', 'thumbprint'], {'index': '--index'},
                     ['feature', 'thumbprint'], []),
    'ua_create': (['ua', 'create'], ['name'], {'days': '--days'}, ['name'], []),
    'ua_remove': (['ua', 'remove'], ['name'], {}, ['name'], ['--yes']),
    'ua_accept': (['ua', 'accept'], ['name', 'file'], dict({'password_file': '--password-file'}, **_HOOK),
                  ['name', 'file'], []),
    'organization': (['organization'], ['name'], {}, ['name'], []),
    'renew': (['renew'], ['feature'],
              dict({'within': '--within', 'days': '--days', 'ua': '--ua', 'force': '--force'}, **_HOOK),
              [], []),
}

# Parameters that are not arguments of a subcommand.
_GENERAL = ('command', 'root', 'certstore')


def build_command(program, params, check_mode):
    """The argument list for `params`, or an error text naming a parameter
    that the command needs or does not take."""
    words, positional, options, required, always = COMMANDS[params['command']]
    missing = [p for p in required if params.get(p) is None]
    if missing:
        return None, 'command %s needs %s' % (params['command'], ', '.join(missing))
    taken = set(positional) | set(options) | set(_GENERAL)
    stray = sorted(p for p, v in params.items() if p not in taken and v not in (None, False))
    if stray:
        return None, 'command %s does not take %s' % (params['command'], ', '.join(stray))

    argv = [program]
    if params.get('root') is not None:
        argv += ['--root', params['root']]
    argv += ['--json'] + words
    for p in positional:
        if params.get(p) is not None:
            argv.append(str(params[p]))
    for p, flag in options.items():
        value = params.get(p)
        if value is None or value is False:
            continue
        if value is True:
            argv.append(flag)
        elif isinstance(value, list):
            for item in value:
                argv += [flag, str(item)]
        else:
            argv += [flag, str(value)]
    argv += always
    if check_mode:
        argv.append('--dry-run')
    return argv, None


def read_document(stdout):
    """The one JSON object certstore printed, or None."""
    try:
        doc = json.loads(stdout)
    except ValueError:
        return None
    return doc if isinstance(doc, dict) else None


def main():
    module = AnsibleModule(
        argument_spec=dict(
            command=dict(type='str', required=True, choices=sorted(COMMANDS)),
            feature=dict(type='str'),
            index=dict(type='int'),
            name=dict(type='str'),
            file=dict(type='path'),
            key=dict(type='path'),
            password_file=dict(type='path', no_log=False),
            key_password_file=dict(type='path', no_log=False),
            thumbprint=dict(type='str'),
            days=dict(type='int'),
            within=dict(type='int'),
            ua=dict(type='list', elements='str'),
            force=dict(type='bool', default=False),
            deploy_hook=dict(type='str'),
            deploy_hook_timeout=dict(type='int'),
            root=dict(type='path'),
            certstore=dict(type='path', default='certstore'),
        ),
        supports_check_mode=True,
    )
    params = module.params
    program = params['certstore']
    if '/' not in program:
        program = module.get_bin_path(program, required=True)

    argv, problem = build_command(program, params, module.check_mode)
    if problem:
        module.fail_json(msg=problem, changed=False)

    rc, stdout, stderr = module.run_command(argv)
    doc = read_document(stdout)
    ran = dict(rc=rc, cmd=argv, stderr=stderr)
    if doc is None:
        # No answer to read: the tool's own error line says why.
        module.fail_json(msg=stderr.strip() or 'certstore printed no JSON document (exit status %d)' % rc,
                         changed=False, stdout=stdout, **ran)
    if not isinstance(doc.get('changed'), bool):
        module.fail_json(msg='certstore did not say whether anything changed', changed=False,
                         result=doc, **ran)
    changed = doc['changed']
    error = doc.get('error')
    if isinstance(error, dict) and error.get('message'):
        module.fail_json(msg=error['message'], changed=changed, result=doc, **ran)
    if rc == 4 and params['command'] == 'renew':
        # Nothing failed, but a CA-issued certificate inside the window
        # needs a new request: the operator's task, not a failure of this one.
        module.warn('a CA-issued certificate needs a new certification request (certstore request)')
    elif rc != 0:
        module.fail_json(msg=stderr.strip() or 'certstore failed with exit status %d' % rc,
                         changed=changed, result=doc, **ran)
    module.exit_json(changed=changed, result=doc, **ran)


if __name__ == '__main__':
    main()
