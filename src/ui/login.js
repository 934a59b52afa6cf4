// The login form: the password goes to /api/login, which sets the session's cookie.
const form = document.getElementById('login');
const error = document.getElementById('login-error');
form.addEventListener('submit', async (e) => {
  e.preventDefault();
  const button = document.getElementById('login-submit');
  button.disabled = true;
  error.textContent = '';
  try {
    const res = await fetch('/api/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ password: document.getElementById('login-password').value }),
    });
    const body = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(body.error || `HTTP ${res.status}`);
    location.href = '/';
  } catch (err) {
    error.textContent = err.message;
  } finally {
    button.disabled = false;
  }
});
