import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invoke } from '../bridge.js';
import { Outcome, useAction } from './useAction.jsx';
import McpTools from './McpTools.jsx';
import Notice from '../Notice.jsx';

// The only values the back end works with: it starts servers over stdio, on this machine.
const CHOICES = { transport_type: ['stdio'], server_type: ['local'] };

const EMPTY = {
  id: '',
  name: '',
  description: '',
  transport_type: 'stdio',
  command: '',
  args: '',
  env: '',
  enabled: true,
  server_type: 'local',
};

// Arguments one per line; environment as NAME=value lines. The back end
// judges the record itself; only the shape of these two boxes is checked here.
function toConfig(form, t) {
  const env = {};
  for (const line of form.env.split('\n')) {
    if (!line.trim()) continue;
    const at = line.indexOf('=');
    if (at <= 0) throw new Error(t('mcp.badEnv', { line }));
    env[line.slice(0, at).trim()] = line.slice(at + 1);
  }
  return {
    id: form.id,
    name: form.name,
    description: form.description.trim() ? form.description : null,
    transport_type: form.transport_type,
    command: form.command,
    args: form.args.split('\n').filter((a) => a !== ''),
    env,
    enabled: form.enabled,
    server_type: form.server_type,
  };
}

// `problem`: why the value cannot be registered, said beside the field.
function Field({ name, form, set, multiline, problem }) {
  const { t } = useTranslation();
  const props = { value: form[name], onChange: (e) => set({ ...form, [name]: e.target.value }) };
  if (problem) Object.assign(props, { 'aria-invalid': true, 'aria-describedby': `mcp-${name}-problem` });
  let input = multiline ? <textarea rows={2} {...props} /> : <input {...props} />;
  if (CHOICES[name])
    input = (
      <select {...props}>
        {CHOICES[name].map((v) => (
          <option key={v} value={v}>
            {v}
          </option>
        ))}
      </select>
    );
  return (
    <>
      <label className="field">
        <span>{t(`mcp.fields.${name}`)}</span>
        {input}
      </label>
      {problem && (
        <Notice id={`mcp-${name}-problem`} className="error-text field-problem" role="alert">
          {problem}
        </Notice>
      )}
    </>
  );
}

// One configured server: its tools, and its removal after a second click.
// What happens to it is said here, beside it.
function Server({ s, busy, onRemove }) {
  const { t } = useTranslation();
  const [showTools, setShowTools] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState(null);
  const remove = async () => {
    setConfirming(false);
    setError(null);
    const failed = await onRemove(s.id);
    if (failed) setError(failed);
  };
  return (
    <li>
      <div>
        <strong>{s.name}</strong> <code>{s.id}</code> {!s.enabled && <span className="muted">{t('mcp.disabled')}</span>}
        {s.description && <p className="muted">{s.description}</p>}
        <p className="command">
          <code>{[s.command, ...s.args].join(' ')}</code>
        </p>
        <p className="muted">{t('mcp.kinds', { transport: s.transport_type, kind: s.server_type })}</p>
      </div>
      {confirming ? (
        <div className="row confirm" role="group" aria-label={t('mcp.confirmRemove', { name: s.name })}>
          <span>{t('mcp.confirmRemove', { name: s.name })}</span>
          <button type="button" className="stop" disabled={busy} onClick={remove}>
            {t('mcp.remove')}
          </button>
          <button type="button" className="link" onClick={() => setConfirming(false)}>
            {t('mcp.keep')}
          </button>
        </div>
      ) : (
        <div className="row">
          <button type="button" onClick={() => setShowTools(!showTools)}>
            {t('mcp.tools')}
          </button>
          <button type="button" disabled={busy} onClick={() => setConfirming(true)}>
            {t('mcp.remove')}
          </button>
        </div>
      )}
      {error && (
        <Notice className="error-text" role="alert">
          {error}
        </Notice>
      )}
      {showTools && <McpTools serverId={s.id} />}
    </li>
  );
}

// The server stdio transport starts only a command given by its full path.
const absolute = (command) => command.startsWith('/');

// `shown`: the settings came into view, so the list is read again.
export default function McpServers({ shown = true }) {
  const { t } = useTranslation();
  const [servers, setServers] = useState([]);
  const [listError, setListError] = useState(null);
  const [form, setFormState] = useState(EMPTY);
  // Set when Register found the command unusable; gone once the form changes.
  const [commandProblem, setCommandProblem] = useState(null);
  const [removed, setRemoved] = useState(null);
  const [removing, setRemoving] = useState(false);
  const action = useAction();
  const { clear } = action;
  // An edit makes the verdict on the form as it was stale.
  const setForm = useCallback(
    (f) => {
      setFormState(f);
      setCommandProblem(null);
      clear();
    },
    [clear],
  );

  const load = useCallback(async () => {
    try {
      setServers(await invoke('list_mcp_servers'));
      setListError(null);
    } catch (e) {
      setListError(errorText(e));
    }
  }, []);
  useEffect(() => {
    if (shown) load();
  }, [shown, load]);

  const register = (e) => {
    e.preventDefault();
    setRemoved(null);
    // Registered, it would fail at every call of its tools.
    if (!absolute(form.command)) {
      clear();
      const name = form.command.trim().split(/\s+/)[0];
      setCommandProblem(name ? `${t('mcp.needsPath')} ${t('mcp.findPath', { name })}` : t('mcp.needsPath'));
      return;
    }
    action.run(async () => {
      await invoke('register_mcp_server', { config: toConfig(form, t) });
      setFormState(EMPTY);
      await load();
      return t('mcp.registered');
    });
  };
  // Gives the error text, or nothing when the server is gone.
  const remove = async (id) => {
    setRemoving(true);
    setRemoved(null);
    try {
      await invoke('remove_mcp_server', { serverId: id });
      setRemoved(t('mcp.removed', { id }));
      await load();
      return null;
    } catch (e) {
      return errorText(e);
    } finally {
      setRemoving(false);
    }
  };

  return (
    <section className="card" aria-labelledby="mcp-title">
      <h2 id="mcp-title">{t('mcp.title')}</h2>
      <div className="row">
        <button type="button" className="link" onClick={load}>
          {t('common.refresh')}
        </button>
      </div>
      {listError && <Notice className="error-text">{listError}</Notice>}
      {removed && (
        <Notice className="verdict" role="status">
          {removed}
        </Notice>
      )}
      {!listError && servers.length === 0 && <p className="muted">{t('mcp.none')}</p>}
      <ul className="servers">
        {servers.map((s) => (
          <Server key={s.id} s={s} busy={removing} onRemove={remove} />
        ))}
      </ul>

      <form className="server-form" onSubmit={register}>
        <h3>{t('mcp.add')}</h3>
        <Field name="id" form={form} set={setForm} />
        <Field name="name" form={form} set={setForm} />
        <Field name="description" form={form} set={setForm} />
        <Field name="command" form={form} set={setForm} problem={commandProblem} />
        <Field name="args" form={form} set={setForm} multiline />
        <Field name="env" form={form} set={setForm} multiline />
        <Field name="transport_type" form={form} set={setForm} />
        <Field name="server_type" form={form} set={setForm} />
        <label className="check">
          <input type="checkbox" checked={form.enabled} onChange={(e) => setForm({ ...form, enabled: e.target.checked })} />
          {t('mcp.fields.enabled')}
        </label>
        <button type="submit" disabled={action.busy}>
          {t('mcp.register')}
        </button>
        <Outcome action={action}>{action.result && <p className="verdict">{action.result}</p>}</Outcome>
      </form>
    </section>
  );
}
