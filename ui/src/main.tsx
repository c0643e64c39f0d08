import './startup';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import './styles.css';

const root = document.getElementById('root');
if (root) {
  const app = createRoot(root);
  // The first render happens here, while the module runs, rather than in a
  // later task: no frame is drawn between the empty page and the interface.
  flushSync(() => app.render(<App />));
}
