import { formatDuration, formatNumber, formatSize, middleCut } from '../format';
import { NAME_LIMIT, SplitName } from './PathLine';
import { useI18n } from '../i18n/I18nProvider';
import type { MediaFile } from '../types';
import { AudioIcon, VideoIcon } from './icons';

/** The facts line of a media card, each fact present only when its data is. */
export function mediaFacts(
  file: MediaFile,
  locale: 'zh-CN' | 'en-US',
  channelsText: (count: number) => string,
): string[] {
  const facts: string[] = [];
  const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);
  if (finite(file.durationSeconds)) facts.push(formatDuration(file.durationSeconds));
  if (finite(file.sizeBytes)) facts.push(formatSize(file.sizeBytes, locale));
  const video = file.video;
  const audio = file.audio;
  if (video && finite(video.width) && finite(video.height)) facts.push(`${video.width} × ${video.height}`);
  const codec = video?.codec || audio?.codec;
  if (codec) facts.push(codec.toUpperCase());
  if (video && finite(video.frameRate)) facts.push(`${formatNumber(video.frameRate, locale)} fps`);
  if (audio && finite(audio.sampleRate)) facts.push(`${formatNumber(audio.sampleRate / 1000, locale)} kHz`);
  if (audio && finite(audio.channels)) facts.push(channelsText(audio.channels));
  return facts;
}

interface MediaCardProps {
  file: MediaFile;
  removeDisabled: boolean;
  onRemove: () => void;
}

export function MediaCard({ file, removeDisabled, onRemove }: MediaCardProps) {
  const { t, locale } = useI18n();
  const facts = mediaFacts(file, locale, (count) => t('media.channels', { count }));
  return (
    <div className="media-card" data-testid="media-card">
      <div className={`media-card__icon media-card__icon--${file.kind}`}>
        {file.kind === 'video' ? <VideoIcon /> : <AudioIcon />}
      </div>
      <div className="media-card__body">
        <div className="media-card__name" title={file.path}>
          <SplitName name={middleCut(file.name, NAME_LIMIT)} />
        </div>
        <div className="media-card__facts">
          {facts.map((fact, i) => (
            <span key={i} className="media-card__fact">
              {fact}
            </span>
          ))}
        </div>
      </div>
      <button
        type="button"
        className="icon-button media-card__remove"
        aria-label={t('action.remove', { name: file.name })}
        title={t('action.remove', { name: file.name })}
        disabled={removeDisabled}
        onClick={onRemove}
        data-testid="media-remove"
      >
        ×
      </button>
    </div>
  );
}
